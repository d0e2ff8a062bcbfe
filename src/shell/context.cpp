/*
 * Keeps one instance's state live in the context and the others parked in `saved_instances` by id.
 * switch_instance swaps them, and run_in_instance uses it to do a piece of work as another
 * instance and then come back.
 */
#include "shell/context.h"

#include "base/instance.h"

#include <cstdio>
#include <cstdlib>

namespace quorvel::shell {

// Borrows do not nest: a second one while the first lives ends the process.
ChromeQueue::Borrow::Borrow(ChromeQueue& q) : q_(q) {
  if (q_.borrowed_) {
    std::fputs("chrome queue borrowed twice\n", stderr);
    std::abort();
  }
  q_.borrowed_ = true;
}
ChromeQueue::Borrow::~Borrow() { q_.borrowed_ = false; }

uint64_t current_instance_marker() { return base::current_instance_id(); }

bool instance_exists(const BrowserContext& ctx, uint64_t instance) {
  return instance == ctx.current_instance || ctx.saved_instances.contains(instance);
}

bool switch_instance(BrowserContext& ctx, uint64_t instance) {
  if (instance == ctx.current_instance) return true;
  auto it = ctx.saved_instances.find(instance);
  if (it == ctx.saved_instances.end()) return false;
  // With 1 current and {2, 3} saved, switching to 2 leaves {1, 3} saved, so the current id is not
  // also a key there.
  InstanceState incoming = std::move(it->second);
  ctx.saved_instances.erase(it);
  ctx.saved_instances.emplace(ctx.current_instance, std::move(ctx.inst));
  ctx.inst = std::move(incoming);
  ctx.current_instance = instance;
  return true;
}

std::optional<uint64_t> instance_of_tab(const BrowserContext& ctx, TabId tab) {
  if (ctx.inst.tabs.contains(tab)) return ctx.current_instance;
  for (const auto& [id, state] : ctx.saved_instances)
    if (state.tabs.contains(tab)) return id;
  return std::nullopt;
}

bool run_in_instance(BrowserContext& ctx, uint64_t instance, const std::function<void()>& work) {
  uint64_t was_current = ctx.current_instance;
  uint64_t was_visible = ctx.visible_instance;
  if (!switch_instance(ctx, instance)) return false;
  struct SwitchBack {
    BrowserContext& ctx;
    uint64_t was_current, was_visible;
    ~SwitchBack() {
      // Runs when `work` throws too. If `work` changed the visible instance, the switch is left in
      // place.
      if (ctx.visible_instance == was_visible) switch_instance(ctx, was_current);
    }
  } back{ctx, was_current, was_visible};
  // Declared after `back`, so it is destroyed first, before the state is switched back.
  InstanceMarkerScope marker(instance);
  work();
  return true;
}

uint64_t next_sequence(BrowserContext& ctx) { return ++ctx.sequence_counter; }

}  // namespace quorvel::shell
