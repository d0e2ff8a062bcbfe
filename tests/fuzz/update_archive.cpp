// An installer archive as the update host could serve it (the signature aside): any bytes through the look
// the install takes before unpacking. Whatever arrives, the answer is a verdict, never a crash or a hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "update/archive_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t at = 0; at < size;) {
    ssize_t n = write(fd, data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  auto verdict = quorvel::update::scan_installer_archive(fd);
  if (!verdict && !verdict.error().starts_with(quorvel::update::kUnpackRefused)) {
    std::fprintf(stderr, "unexpected refusal text: %s\n", verdict.error().c_str());
    std::abort();
  }
  close(fd);
  return 0;
}
