/*
 * Keeps the current instance's state in the context and that of every other open instance in its
 * row of the table, and moves states by exchanging owning handles. Look-ups go through
 * instance_state, which hides where a state lies, and run_in_instance uses switch_instance to make
 * another instance current for one piece of work.
 */
#include "shell/core/context.h"

#include "base/instance.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quorvel::shell {

ChromeQueue::Borrow::Borrow(ChromeQueue& q) : q_(q) {
  if (q_.borrowed_) {
    std::fputs("chrome queue borrowed twice\n", stderr);
    std::abort();
  }
  q_.borrowed_ = true;
}
ChromeQueue::Borrow::~Borrow() { q_.borrowed_ = false; }

uint64_t current_instance_marker() { return base::current_instance_id(); }

// Personal's row gets a name but no state: id 0 starts as the current instance, whose state is
// `inst`.
BrowserContext::BrowserContext() : inst(std::make_unique<InstanceState>()) {
  instances[0].name = "Personal";
}

bool instance_exists(const BrowserContext& ctx, uint64_t instance) {
  return instance_state(ctx, instance) != nullptr;
}

const InstanceState* instance_state(const BrowserContext& ctx, uint64_t instance) {
  if (instance == ctx.current_instance) return ctx.inst.get();
  auto it = ctx.instances.find(instance);
  return it == ctx.instances.end() ? nullptr : it->second.state.get();
}
InstanceState* instance_state(BrowserContext& ctx, uint64_t instance) {
  return const_cast<InstanceState*>(instance_state(std::as_const(ctx), instance));
}

InstanceEntry& add_parked_instance(BrowserContext& ctx, uint64_t instance, std::string name) {
  InstanceEntry& entry = ctx.instances[instance];
  // Resetting the row destroys a state it still held, so pointers to that state end here.
  entry = InstanceEntry{};
  entry.name = std::move(name);
  entry.profile = instance;
  if (instance != ctx.current_instance) entry.state = std::make_unique<InstanceState>();
  return entry;
}

// Two look-ups and the exchange of two owning handles: no allocation, nothing proportional to an
// instance's tabs or settings.
bool switch_instance(BrowserContext& ctx, uint64_t instance) {
  if (instance == ctx.current_instance) return true;
  auto target = ctx.instances.find(instance);
  if (target == ctx.instances.end() || !target->second.state) return false;
  auto current = ctx.instances.find(ctx.current_instance);
  if (current == ctx.instances.end()) return false;
  // The swap leaves the old current state in the target's row; the next line moves it to its own
  // row. Going from 0 to 3, the context gets 3's state, row 0 gets 0's and row 3 ends up null.
  std::swap(ctx.inst, target->second.state);
  current->second.state = std::move(target->second.state);
  ctx.current_instance = instance;
  return true;
}

std::optional<uint64_t> instance_of_tab(const BrowserContext& ctx, TabId tab) {
  if (ctx.inst->tabs.contains(tab)) return ctx.current_instance;
  for (const auto& [id, entry] : ctx.instances)
    if (entry.state && !entry.state->tabs.empty() && entry.state->tabs.contains(tab)) return id;
  return std::nullopt;
}

bool run_in_instance(BrowserContext& ctx, uint64_t instance, const std::function<void()>& work) {
  uint64_t was_current = ctx.current_instance;
  uint64_t was_visible = ctx.visible_instance;
  if (!switch_instance(ctx, instance)) return false;
  struct SwitchBack {
    BrowserContext& ctx;
    uint64_t was_current, was_visible;
    // Runs when `work` throws too. The marker is declared later, so it is restored before this
    // switches back.
    ~SwitchBack() {
      if (ctx.visible_instance == was_visible) switch_instance(ctx, was_current);
    }
  } back{ctx, was_current, was_visible};
  InstanceMarkerScope marker(instance);
  work();
  return true;
}

uint64_t next_sequence(BrowserContext& ctx) { return ++ctx.sequence_counter; }

}  // namespace quorvel::shell
