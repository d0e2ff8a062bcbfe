// What the self-update needs from the browser around it, as one small interface the shell implements. The
// schedule belongs to the Personal instance: its settings and app state are the ones read and written, its
// timers carry the daily check, and tasks from the workers run there. Everything here is called on the main
// thread, except that the poster `main_poster` hands out may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "base/json.h"
#include "update/minisign.h"

namespace quorvel::update {

// Queues work for the main thread; false when the loop has ended (the work is then dropped).
using MainPoster = std::function<bool(std::function<void()>)>;

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  virtual bool auto_update() const = 0;
  virtual bool local_only() const = 0;
  virtual int64_t checked_ms() const = 0;
  // Writes the start time of a check into the app state and asks for the deferred state save.
  virtual void record_check_start(int64_t ms) = 0;
  virtual int64_t now_ms() const = 0;
  // A one-shot timer, on the monotonic clock, that survives the closing of any other instance.
  virtual void arm_timer(std::chrono::milliseconds delay, std::function<void()> action) = 0;
  // Queues an "update.status" message for the chrome of every instance.
  virtual void post_status(base::json message) = 0;
  virtual MainPoster main_poster() = 0;
  // Starts a detached worker thread; the system's text when none could be started.
  virtual Outcome<void> start_worker(std::function<void()> body) = 0;
  // The browser's quit request: the usual shut-down follows the current event.
  virtual void request_quit() = 0;
};

}  // namespace quorvel::update
