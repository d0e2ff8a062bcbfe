#include "platform/x_display_slot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::platform {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Whether an X server (ours or anyone's) holds or has held `number` without cleaning up.
bool in_use(int number) {
  return exists("/tmp/.X" + std::to_string(number) + "-lock") ||
         exists("/tmp/.X11-unix/X" + std::to_string(number));
}

}  // namespace

XDisplaySlot& XDisplaySlot::operator=(XDisplaySlot&& other) noexcept {
  if (this != &other) {
    release();
    number_ = other.number_;
    lock_fd_ = other.lock_fd_;
    other.lock_fd_ = -1;
  }
  return *this;
}

void XDisplaySlot::release() {
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
}

base::Result<XDisplaySlot> XDisplaySlot::reserve_after(int after) {
  int first = after + 1 < kFirstPrivateDisplay ? kFirstPrivateDisplay : after + 1;
  for (int n = first; n < kFirstPrivateDisplay + kPrivateDisplays; ++n) {
    if (in_use(n)) continue;
    // The lock files live in the shared /tmp: never follow a link planted at one.
    std::string lock = "/tmp/.quorvel-display-" + std::to_string(n) + ".lock";
    int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 || in_use(n)) {
      close(fd);
      continue;
    }
    return XDisplaySlot(n, fd);
  }
  return base::fail(base::Error("no free X display number"));
}

}  // namespace quorvel::platform
