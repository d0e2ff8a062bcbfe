// The browser instance on whose behalf the calling thread runs: one thread-local value shared by the shell's
// main thread and the control service's connection threads (0, the Personal instance, at thread start).
#pragma once

#include <cstdint>

namespace quorvel::base {

uint64_t current_instance_id();

// Sets the calling thread's current instance for its lifetime and restores the earlier value, also when the
// scope ends by an exception.
class CurrentInstanceScope {
 public:
  explicit CurrentInstanceScope(uint64_t instance);
  ~CurrentInstanceScope();
  CurrentInstanceScope(const CurrentInstanceScope&) = delete;
  CurrentInstanceScope& operator=(const CurrentInstanceScope&) = delete;

 private:
  uint64_t previous_;
};

}  // namespace quorvel::base
