#include "base/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <nlohmann/json.hpp>

#include "base/time.h"

namespace quorvel::base {
namespace fs = std::filesystem;

namespace {

// Names tried for one damaged file before giving up.
constexpr int kMaxSetAsideAttempts = 100;

Error io_error(std::string what, const fs::path& path, int err) {
  return Error(what + " " + path.string(), {errno_text(err)});
}

// Writes all of `bytes`, retrying when interrupted; 0, or the errno of the failed write.
int write_all_errno(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Status write_all(int fd, std::string_view bytes) {
  if (int err = write_all_errno(fd, bytes); err != 0) return fail(Error("write failed", {errno_text(err)}));
  return {};
}

Status sync_dir(const fs::path& dir) {
  const fs::path shown = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(io_error("could not open folder", shown, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Folders of some file systems cannot be synced at all; the rename is as safe as it gets there.
  if (rc != 0 && err != EINVAL && err != EROFS) return fail(io_error("could not sync folder", shown, err));
  return {};
}

template <typename Json>
std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  const std::string context = "could not write " + path.string();
  // A unique name made with O_EXCL: a link or a file planted at a temporary name is never followed or
  // truncated, and two writers never share a temporary file.
  std::string name = path.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(io_error("could not create a temporary file beside", path, errno).wrapped(context));
  const fs::path tmp = name;
  Status written;
  if (::fchmod(fd, kPrivateFileMode) != 0) written = fail(io_error("could not protect", tmp, errno));
  if (written) written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(io_error("could not sync", tmp, errno));
  if (::close(fd) != 0 && written) written = fail(io_error("could not close", tmp, errno));
  if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = fail(io_error("could not replace", path, errno));
  if (!written) {
    ::unlink(tmp.c_str());
    return fail(written.error().wrapped(context));
  }
  if (auto synced = sync_dir(path.parent_path()); !synced) return fail(synced.error().wrapped(context));
  return {};
}

Status write_json_atomic(const fs::path& path, const nlohmann::json& value) {
  return write_file_atomic(path, pretty(value));
}

Status write_json_atomic(const fs::path& path, const nlohmann::ordered_json& value) {
  return write_file_atomic(path, pretty(value));
}

Status make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error("could not create folder " + dir.string(), {ec.message()}));
  if (::chmod(dir.c_str(), kPrivateDirMode) != 0) return fail(io_error("could not protect folder", dir, errno));
  return {};
}

std::expected<int, int> open_regular_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
  }
  if (err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

Result<std::string> read_file_limited(const fs::path& path, std::size_t max_bytes) {
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error() == EINVAL) return fail(path.string() + " is not a regular file");
    return fail(io_error("could not open", path, opened.error()));
  }
  int fd = *opened;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(io_error("could not read", path, err));
  }
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(io_error("could not read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (out.size() > max_bytes) {
      ::close(fd);
      return fail(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes");
    }
  }
  ::close(fd);
  return out;
}

std::expected<ReplacingFile, int> ReplacingFile::open(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno);
    return ReplacingFile(fd, path, {});
  }
  fs::path target = path;
  mode_t mode;
  if (::stat(path.c_str(), &st) == 0) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = std::move(resolved);
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  std::string name = target.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(errno);
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return std::unexpected(err);
  }
  return ReplacingFile(fd, std::move(target), fs::path(name));
}

ReplacingFile::ReplacingFile(int fd, fs::path target, fs::path temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})) {}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

Status ReplacingFile::commit() {
  const int fd = std::exchange(fd_, -1);
  if (temporary_.empty()) {
    if (::close(fd) != 0) return fail(io_error("could not close", target_, errno));
    return {};
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(io_error("could not sync", target_, err));
  }
  if (::close(fd) != 0) return fail(io_error("could not close", target_, errno));
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(io_error("could not replace", target_, errno));
  temporary_.clear();
  return sync_dir(target_.parent_path());
}

BufferedFdWriter::BufferedFdWriter(int fd, std::string name, std::size_t capacity)
    : fd_(fd), name_(std::move(name)), capacity_(capacity) {
  buffer_.reserve(capacity_);
}

Status BufferedFdWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto s = flush(); !s) return s;
  }
  if (bytes.size() >= capacity_) return write_through(bytes);
  buffer_.append(bytes);
  return {};
}

Status BufferedFdWriter::flush() {
  auto s = write_through(buffer_);
  buffer_.clear();
  return s;
}

Status BufferedFdWriter::write_through(std::string_view bytes) {
  int err = write_all_errno(fd_, bytes);
  if (err == 0) return {};
  if (name_.empty()) return fail(errno_text(err));
  return fail(Error("writing " + name_, {errno_text(err)}));
}

std::expected<std::string, int> read_file_prefix(const fs::path& path, std::size_t limit) {
  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  int fd = *opened;
  // Sized from the file (one byte over, so that its end is seen in one read) rather than from the limit: a
  // small file must not cost a buffer of the limit's size. A file that grows meanwhile grows the buffer.
  std::size_t room = limit;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) < limit)
    room = static_cast<std::size_t>(st.st_size) + 1;
  std::string bytes(room, '\0');
  std::size_t got = 0;
  while (got < limit) {
    if (got == bytes.size()) bytes.resize(std::min(limit, std::max<std::size_t>(bytes.size() * 2, 4096)));
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

std::string file_error_text(int err) { return err == EINVAL ? "not a regular file" : errno_text(err); }

Status write_stdout(std::string_view bytes) {
  errno = 0;
  std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  int err = errno;
  if (n != bytes.size()) return fail(Error("writing standard output", {errno_text(err != 0 ? err : EIO)}));
  return flush_stdout();
}

Status flush_stdout() {
  errno = 0;
  int rc = std::fflush(stdout);
  int err = errno;
  // A write that failed inside an earlier fwrite leaves only the stream's error mark behind.
  if (rc != 0 || std::ferror(stdout)) {
    std::clearerr(stdout);
    return fail(Error("writing standard output", {errno_text(err != 0 ? err : EIO)}));
  }
  return {};
}

Result<fs::path> set_aside_bad(const fs::path& path) {
  // Each damaged file is evidence of its own: a later one never takes an earlier one's name. The first goes
  // to ".bad"; later ones to ".bad-<ms>", and "-1", "-2", ... after that when two come in one millisecond
  // (or from two processes at once). RENAME_NOREPLACE makes the check and the move one step.
  const std::string bad = path.string() + ".bad";
  const int64_t now = now_ms();
  const std::string stamped = bad + "-" + std::to_string(now < 0 ? 0 : now);
  for (int attempt = 0; attempt < kMaxSetAsideAttempts; ++attempt) {
    std::string target = attempt == 0 ? bad : attempt == 1 ? stamped : stamped + "-" + std::to_string(attempt - 1);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return fs::path(target);
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without RENAME_NOREPLACE (some network ones): look first, then move.
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), target.c_str()) == 0) return fs::path(target);
      err = errno;
    }
    if (err != EEXIST) return fail(io_error("could not set aside", path, err));
  }
  return fail(io_error("could not set aside", path, EEXIST));
}

}  // namespace quorvel::base
