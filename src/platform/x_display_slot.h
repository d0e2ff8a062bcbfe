// Display numbers for the X servers this program starts itself (the headless browser's private display).
// Xvfb's own -displayfd search takes the first number whose abstract socket is free; a server still shutting
// down on that number then unlinks the new server's socket file. Clients outside a sandbox still reach the
// new server through the abstract socket, but a sandboxed web process sees only the file and cannot open
// the display. So a number is reserved here first, under a lock file that the server inherits and holds
// until it has exited, and the server is started on that number. scripts/with-test-display and the tests'
// servers reserve numbers the same way, from the same lock files.
#pragma once

#include <string>

#include "base/error.h"

namespace quorvel::platform {

// Far above the numbers desktops and Xvfb's own search use. Any local user can leave files that keep numbers
// from us (X lock files, our own lock files, files in the X socket folder), so the search runs on up to a
// number no user can leave files for: X servers and clients take any number up to here.
inline constexpr int kFirstPrivateDisplay = 1000;
inline constexpr int kLastPrivateDisplay = 1'000'000'000;

class XDisplaySlot {
 public:
  // The first number above `after` (up to `last`) that no server uses and whose lock this process got. A
  // socket file left there by a server that was killed outright is removed. An X lock file
  // ("/tmp/.X<n>-lock") passes a number over only when a server answers there or when it is another user's,
  // which the server could not replace (unless this process runs as root). Another user's lock file of ours,
  // or a socket file this process may not remove, passes it over too. When no number was left, the error
  // names the first file of each kind that was in the way.
  static base::Result<XDisplaySlot> reserve_after(int after = kFirstPrivateDisplay - 1, int last = kLastPrivateDisplay);

  XDisplaySlot(XDisplaySlot&& other) noexcept : number_(other.number_), lock_fd_(other.lock_fd_) { other.lock_fd_ = -1; }
  XDisplaySlot& operator=(XDisplaySlot&& other) noexcept;
  XDisplaySlot(const XDisplaySlot&) = delete;
  XDisplaySlot& operator=(const XDisplaySlot&) = delete;
  ~XDisplaySlot() { release(); }

  int number() const { return number_; }
  std::string name() const { return ":" + std::to_string(number_); }
  // The locked descriptor (close-on-exec): a server started on this number keeps it open across exec, so
  // the number stays taken for exactly as long as that server lives.
  int lock_fd() const { return lock_fd_; }
  // Closes this process's copy of the lock; the number stays reserved while a server holds its own copy.
  void release();

 private:
  XDisplaySlot(int number, int lock_fd) : number_(number), lock_fd_(lock_fd) {}
  int number_ = -1;
  int lock_fd_ = -1;
};

}  // namespace quorvel::platform
