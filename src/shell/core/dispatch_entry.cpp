#include "shell/core/dispatch_entry.h"

#include <cstdio>
#include <exception>

#include "agent/agent_state.h"
#include "app/once_values.h"
#include "shell/core/chrome_queue.h"

namespace quorvel::shell {

void run_entry(BrowserContext& ctx, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread handler failed: %s\n", e.what());
  } catch (...) {
    std::fputs("main-thread handler failed: unknown exception\n", stderr);
  }
  // Waiting agents look at their tab again after every event the browser handled, but for their own looks.
  app::page_event_signal_init().entry_ended(agent::assistant_access_enabled(ctx.current_instance));
  try {
    deliver_chrome_queues(ctx);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not deliver chrome messages: %s\n", e.what());
  }
}

void run_entry_in_instance(BrowserContext& ctx, uint64_t instance, const std::function<void()>& work) {
  run_entry(ctx, [&] { run_in_instance(ctx, instance, work); });
}

}  // namespace quorvel::shell
