// The timer table of the main loop and the small timers the shell arms itself. Entries are never
// cancelled: an action that may be stale checks its own conditions when it runs.
#pragma once

#include <chrono>
#include <optional>

#include "shell/core/context.h"

namespace quorvel::shell {

inline constexpr std::chrono::milliseconds kInstanceTimerDelay{250};

// Arms `action` `delay` after `now` for the instance current now.
void arm_timer(BrowserContext& ctx, std::chrono::milliseconds delay, Task action,
               Instant now = std::chrono::steady_clock::now());

// Runs every entry due at `now`, earliest deadline first and equal deadlines in arming order, each in its
// own instance through the dispatch wrapper; an entry whose instance is gone is dropped unrun.
void fire_due_timers(BrowserContext& ctx, Instant now);

std::optional<Instant> earliest_deadline(const BrowserContext& ctx);

// The deferred state.json save of the current instance: one write 500 ms after the first of a burst of
// changes. A direct save meanwhile (which clears the mark) makes the timer do nothing.
void arm_ui_timer(BrowserContext& ctx);

// Re-checks a held page's gate 1.5 s after its load started.
void arm_gate_recheck_timer(BrowserContext& ctx, TabId tab, uint64_t load_gen);

}  // namespace quorvel::shell
