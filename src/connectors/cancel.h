// A cancellation signal shared by the waits of one operation phase: a flag that libcurl's progress
// callback reads, an eventfd that poll() waits on beside a pipe or socket, and callbacks that wake
// condition-variable waits.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "connectors/bounds.h"

namespace quorvel::connectors {

class Cancel {
 public:
  Cancel();
  ~Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;

  // Idempotent; runs every subscribed callback once.
  void trigger();
  bool triggered() const { return flag_.load(); }
  const std::atomic<bool>* flag() const { return &flag_; }
  int fd() const { return fd_; }

  // `wake` runs on trigger (at once when already triggered); unsubscribe before what it touches is gone.
  int subscribe(std::function<void()> wake) const;
  void unsubscribe(int id) const;

 private:
  std::atomic<bool> flag_{false};
  int fd_ = -1;
  mutable std::mutex mu_;
  mutable std::map<int, std::function<void()>> wakes_;
  mutable int next_ = 0;
};

enum class WaitResult { kReady, kTimedOut, kCancelled };

// Waits until `fd` is readable (or, with `for_write`, writable), `cancel` triggers or `deadline` passes.
WaitResult wait_fd(int fd, const Cancel& cancel, Clock::time_point deadline, bool for_write = false);

}  // namespace quorvel::connectors
