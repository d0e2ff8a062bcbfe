#include "import/terminal_pump.h"

namespace quorvel::import {

void pump_terminal_output(TerminalPane& pane, uint64_t session_key) {
  if (!pane.open || pane.session_key != session_key || !pane.output) return;
  std::deque<std::string> batch;
  bool ended = false;
  {
    std::lock_guard lock(pane.output->mu);
    while (batch.size() < kTerminalChunksPerPump && !pane.output->chunks.empty()) {
      batch.push_back(std::move(pane.output->chunks.front()));
      pane.output->chunks.pop_front();
    }
    // The pane closes only once everything the reader left has been sent.
    ended = pane.output->reader_ended && pane.output->chunks.empty();
  }
  for (auto& chunk : batch) {
    base::ordered_json m;
    m["type"] = "terminal.output";
    m["data"] = std::move(chunk);
    pane.post_to_chrome(m);
  }
  if (ended) {
    pane.open = false;
    base::ordered_json m;
    m["type"] = "terminal.closed";
    pane.post_to_chrome(m);
    return;
  }
  pane.arm_timer(kTerminalPumpInterval, [&pane, session_key] { fire_terminal_pump(pane, session_key); });
}

void fire_terminal_pump(TerminalPane& pane, uint64_t session_key) { pump_terminal_output(pane, session_key); }

}  // namespace quorvel::import
