// The terminal pane's output pump: while the pane is open, at most 8 waiting output chunks go to the chrome
// every 50 ms, until the pseudo-terminal's reader ends or another session replaces this one. The pane keeps
// the state; the pump only needs its queue, the chrome channel and a one-shot main-loop timer.
//
// It sits beside the import worker because both are small pieces of main-loop glue; the terminal pane
// owns it once that pane exists.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"

namespace quorvel::import {

inline constexpr std::chrono::milliseconds kTerminalPumpInterval{50};
inline constexpr std::size_t kTerminalChunksPerPump = 8;

// Output of one terminal session, filled by its reader thread.
struct TerminalOutput {
  std::mutex mu;
  std::deque<std::string> chunks;
  bool reader_ended = false;
};

struct TerminalPane {
  bool open = false;
  uint64_t session_key = 0;
  std::shared_ptr<TerminalOutput> output;
  std::function<void(const base::ordered_json&)> post_to_chrome;
  // Runs the closure on the main thread once, after the delay.
  std::function<void(std::chrono::milliseconds, std::move_only_function<void()>)> arm_timer;
};

// One run of the pump for `session_key`: posts up to 8 chunks as {"type": "terminal.output", "data": text};
// when the reader has ended, marks the pane closed and posts {"type": "terminal.closed"}; otherwise, while
// the pane is open on the same session, arms the next run 50 ms later.
void pump_terminal_output(TerminalPane& pane, uint64_t session_key);

// The timer's callback.
void fire_terminal_pump(TerminalPane& pane, uint64_t session_key);

}  // namespace quorvel::import
