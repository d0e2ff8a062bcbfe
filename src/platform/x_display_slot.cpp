#include "platform/x_display_slot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>

namespace quorvel::platform {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string socket_path(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

std::string x_lock_path(int number) { return "/tmp/.X" + std::to_string(number) + "-lock"; }

// The owner of an X server's lock file on `number`, when there is one. The server replaces a stale lock of
// its own user's (or any, as root) itself; another user's stays in its way in the shared, sticky /tmp.
std::optional<uid_t> x_lock_owner(int number) {
  struct stat st;
  if (lstat(x_lock_path(number).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

bool lock_in_the_way(std::optional<uid_t> owner) { return owner && *owner != geteuid() && geteuid() != 0; }

// Whether a server listens on `number`: on its socket file or on the abstract name beside it.
bool answers(int number) {
  std::string path = socket_path(number);
  for (bool abstract : {false, true}) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;  // cannot tell: leave the number alone
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    // A full backlog (EAGAIN) is a server too.
    bool listening = connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 || errno == EAGAIN;
    close(fd);
    if (listening) return true;
  }
  return false;
}

std::string owner_text(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  return " (it belongs to user " + std::to_string(st.st_uid) + ")";
}

// Why numbers were passed over: the first file of each kind that was in the way.
struct PassedOver {
  std::string x_lock, our_lock, socket;
  std::string text() const {
    std::string out;
    for (const std::string* why : {&x_lock, &our_lock, &socket})
      if (!why->empty()) out += (out.empty() ? "" : "; ") + *why;
    return out.empty() ? "an X server answers on each" : out;
  }
};

// Takes `number` once its lock is held: no server of ours lives on it then, so a socket file there was left
// by a server that was killed outright (tests kill whole process groups). Such a file is removed; a number
// where anything answers stays another program's, and so does one whose file this process may not remove.
bool claim(int number, PassedOver& why) {
  if (lock_in_the_way(x_lock_owner(number)) || answers(number)) return false;
  std::string path = socket_path(number);
  if (!exists(path) || unlink(path.c_str()) == 0) return true;
  if (why.socket.empty())
    why.socket = path + " could not be removed: " + std::strerror(errno) + owner_text(path);
  return false;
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

base::Result<XDisplaySlot> XDisplaySlot::reserve_after(int after, int last) {
  int first = after + 1 < kFirstPrivateDisplay ? kFirstPrivateDisplay : after + 1;
  PassedOver why;
  for (int n = first; n <= last && n > 0; ++n) {
    if (auto owner = x_lock_owner(n); lock_in_the_way(owner)) {
      if (why.x_lock.empty() && !answers(n))
        why.x_lock = x_lock_path(n) + " belongs to user " + std::to_string(*owner) + " and no server answers there";
      continue;
    }
    // The lock files live in the shared /tmp: never follow a link planted at one.
    std::string lock = "/tmp/.quorvel-display-" + std::to_string(n) + ".lock";
    int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
      if (why.our_lock.empty()) why.our_lock = lock + " could not be opened: " + std::strerror(errno) + owner_text(lock);
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 || !claim(n, why)) {
      close(fd);
      continue;
    }
    return XDisplaySlot(n, fd);
  }
  return base::fail(base::Error("no free X display number (" + why.text() + ")"));
}

}  // namespace quorvel::platform
