#include "shell/core/shutdown.h"

#include <cstdio>
#include <exception>

namespace quorvel::shell {

void shut_down(BrowserContext& ctx) {
  if (ctx.shut_down) return;
  ctx.shut_down = true;
  for (auto& step : ctx.exit_steps) {
    try {
      step(ctx);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "exit step failed: %s\n", e.what());
    }
  }
  // A settings change of the last half second is not lost with the process.
  if (ctx.inst->state_save.pending()) ctx.inst->state_save.fire(ctx.inst->app_state);
  if (ctx.end_loop) ctx.end_loop(0);
}

}  // namespace quorvel::shell
