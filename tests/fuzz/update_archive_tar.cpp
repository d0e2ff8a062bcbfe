// The installer archive's look before unpacking, beside tar's own reading of the same bytes: the input is a
// tar stream, compressed here as the update host would serve it, checked, and listed by the tar the install
// unpacks with. Whenever the check lets an archive through, tar must find in it none of what the check
// refuses (device nodes, pipes, hard links), and no more bytes than the check's bound.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "update/archive_scan.h"

extern char** environ;

namespace {

int memory_file(const std::string& bytes) {
  int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string gzipped(const uint8_t* data, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, size), '\0');
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// tar's verbose listing of the archive at `fd`, read as the install's unpacking reads it.
std::string tar_listing(int fd) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"/usr/bin/tar", "-tvzf", "-", "--numeric-owner", nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string listing;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    listing.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return listing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = gzipped(data, size);
  int fd = memory_file(archive);
  const bool accepted = static_cast<bool>(quorvel::update::scan_installer_archive(fd));
  if (!accepted) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  const std::string listing = tar_listing(fd);
  close(fd);
  std::istringstream lines(listing);
  std::string line;
  uint64_t bytes = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    switch (line[0]) {
      case 'h':
      case 'p':
      case 'c':
      case 'b':
        quorvel::fuzz::fault(("the check let through what tar lists as: " + line).c_str());
      case '-': {
        // "-rw-r--r-- 0/0   1024 1970-01-01 00:00 name": the size is the third field.
        std::istringstream fields(line);
        std::string mode, owner;
        uint64_t entry = 0;
        if (fields >> mode >> owner >> entry) bytes += entry;
        break;
      }
      default:
        break;
    }
  }
  if (bytes > quorvel::update::kMaxUnpackedBytes) quorvel::fuzz::fault("tar would unpack more than the check's bound");
  return 0;
}
