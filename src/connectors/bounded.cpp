#include "connectors/bounded.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel::connectors {

Cancel& interruption() {
  static Cancel* c = new Cancel();  // lives to the end of the process, for the signal thread
  return *c;
}

namespace {
// The Cancel of the bounded run that this thread is inside: a nested bound ends with its outer one too.
thread_local const Cancel* t_enclosing = nullptr;
}  // namespace

void run_bounded(std::chrono::milliseconds bound, const std::function<void(const Cancel&)>& work, bool& timed_out) {
  Cancel cancel;
  const Cancel* parent = t_enclosing != nullptr ? t_enclosing : &interruption();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool fired = false;
  auto deadline = Clock::now() + bound;
  int relay = parent->subscribe([&cancel] { cancel.trigger(); });
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_until(lock, deadline, [&] { return done; })) {
      fired = true;
      lock.unlock();
      cancel.trigger();
    }
  });
  const Cancel* outer = t_enclosing;
  t_enclosing = &cancel;
  work(cancel);
  t_enclosing = outer;
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  parent->unsubscribe(relay);
  timed_out = fired;
}

}  // namespace quorvel::connectors
