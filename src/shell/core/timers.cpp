/*
 * Keeps the main loop's timers in a table ordered by deadline, then by sequence number. Arming
 * records the current instance, and firing makes that instance current again around the action.
 */
#include "shell/core/timers.h"

#include "shell/core/dispatch_entry.h"
#include "shell/core/routing.h"
#include "verdict/gate_seam.h"

namespace quorvel::shell {

void arm_timer(BrowserContext& ctx, std::chrono::milliseconds delay, Task action, Instant now) {
  uint64_t seq = next_sequence(ctx);
  ctx.timers.emplace(std::pair{now + delay, seq}, TimerEntry{std::move(action), ctx.current_instance});
}

void fire_due_timers(BrowserContext& ctx, Instant now) {
  while (!ctx.timers.empty() && ctx.timers.begin()->first.first <= now) {
    // The entry leaves the table before its action runs, so the action may arm further timers; the
    // loop looks up the first entry afresh each time.
    auto node = ctx.timers.extract(ctx.timers.begin());
    TimerEntry entry = std::move(node.mapped());
    run_entry(ctx, [&] { run_in_instance(ctx, entry.instance, [&] { entry.action(ctx); }); });
  }
}

std::optional<Instant> earliest_deadline(const BrowserContext& ctx) {
  if (ctx.timers.empty()) return std::nullopt;
  return ctx.timers.begin()->first.first;
}

void arm_ui_timer(BrowserContext& ctx) {
  ctx.inst->state_save.request([&ctx](std::chrono::milliseconds delay) {
    // The action uses `c.inst` when it fires, which is then the instance that armed it.
    arm_timer(ctx, delay, [](BrowserContext& c) { c.inst->state_save.fire(c.inst->app_state); });
  });
}

void arm_gate_recheck_timer(BrowserContext& ctx, TabId tab, uint64_t load_gen) {
  arm_timer(ctx, verdict::gate_fallback_delay(), [tab, load_gen](BrowserContext& c) {
    route_user_event(c, BrowserEvent{event::GateRecheck{tab, load_gen}});
  });
}

}  // namespace quorvel::shell
