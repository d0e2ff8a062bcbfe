// What continuity needs from the browser around it, as one small interface the shell implements: the chrome
// channel, the profile folder, the main loop (posts from workers, timers), the clipboard, the agent mode and
// Local only, and the clock. Everything but `main_poster`'s result is called on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::handoff {

// Runs the closure on the main thread later; callable from any thread; false when the loop has ended (the
// closure is then dropped unrun).
using MainPoster = std::function<bool(std::move_only_function<void()>)>;

class HandoffHost {
 public:
  virtual ~HandoffHost() = default;

  // Queues a message for the chrome of the current instance.
  virtual void post_to_chrome(const base::json& message) = 0;
  // The profile's own folder, whatever instance is current; none when the browser has no saved profile.
  virtual std::optional<std::filesystem::path> profile_folder() = 0;
  virtual MainPoster main_poster() = 0;
  // Runs `fire` once on the main thread after `delay` on the monotonic clock.
  virtual void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) = 0;
  // Replaces the clipboard's contents with one plain-text item.
  virtual base::Status set_clipboard_text(const std::string& text) = 0;
  // The browser was started with "--agent".
  virtual bool agent_mode() = 0;
  virtual bool local_only() = 0;
  // Wall-clock whole seconds since the Unix epoch, 0 before 1970.
  virtual uint64_t now_secs();
};

// The wall clock in whole seconds, 0 before 1970.
uint64_t wall_clock_secs();

}  // namespace quorvel::handoff
