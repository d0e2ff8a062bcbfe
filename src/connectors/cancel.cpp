#include "connectors/cancel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace quorvel::connectors {

Cancel::Cancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Cancel::~Cancel() {
  if (fd_ >= 0) ::close(fd_);
}

void Cancel::trigger() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mu_);
    if (flag_.exchange(true)) return;
    for (auto& [_, w] : wakes_) wakes.push_back(w);
  }
  uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  for (auto& w : wakes) w();
}

int Cancel::subscribe(std::function<void()> wake) const {
  std::unique_lock lock(mu_);
  if (flag_.load()) {
    lock.unlock();
    wake();
    return -1;
  }
  int id = next_++;
  wakes_.emplace(id, std::move(wake));
  return id;
}

void Cancel::unsubscribe(int id) const {
  std::lock_guard lock(mu_);
  wakes_.erase(id);
}

WaitResult wait_fd(int fd, const Cancel& cancel, Clock::time_point deadline, bool for_write) {
  for (;;) {
    if (cancel.triggered()) return WaitResult::kCancelled;
    auto now = Clock::now();
    if (now >= deadline) return WaitResult::kTimedOut;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd fds[2] = {{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0}, {cancel.fd(), POLLIN, 0}};
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1'000'000'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::kReady;  // the caller's read or write reports the error
    if (fds[1].revents != 0) return WaitResult::kCancelled;
    if (fds[0].revents != 0) return WaitResult::kReady;
  }
}

}  // namespace quorvel::connectors
