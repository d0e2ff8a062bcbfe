// A busy machine on a few cores: the calling thread (and every thread and process it starts afterwards,
// which inherit its CPU set) is kept to `cores` of the cores it may use, and `spinners` threads spin on
// them until the hog is destroyed. The rest of a shared machine is left alone.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel::test {

class CpuHog {
 public:
  CpuHog(int cores, int spinners) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      saved_ = allowed;
      cpu_set_t few;
      CPU_ZERO(&few);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &few), ++taken;
      // This thread, and so the spinners and whatever it starts from now on.
      pinned_ = sched_setaffinity(0, sizeof few, &few) == 0;
    }
    for (int i = 0; i < spinners; ++i)
      threads_.emplace_back([this] {
        volatile unsigned long n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
  }
  ~CpuHog() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
    if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  CpuHog(const CpuHog&) = delete;
  CpuHog& operator=(const CpuHog&) = delete;
  bool pinned() const { return pinned_; }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  cpu_set_t saved_{};
  bool pinned_ = false;
};

}  // namespace quorvel::test
