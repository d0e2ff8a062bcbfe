// The browser side of the learned "Likely" line: recomputed from the user's indirect corrections after
// they load or change, after settings change and when the chrome is ready; the chrome's "learning."
// commands; the "learning" message.
#include "shell/core/verdict_access.h"

#include <algorithm>

#include "analysis/fusion/learning.h"
#include "base/time.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "shell/verdict/verdict_wiring.h"
#include "tabs/model.h"

namespace quorvel::shell {
namespace {

std::optional<int64_t> since(const BrowserContext& ctx) {
  int64_t at = ctx.inst->app_state.learning_since_ms;
  return at > 0 ? std::optional<int64_t>(at) : std::nullopt;
}

}  // namespace

base::json learning_message(const BrowserContext& ctx) {
  bool on = ctx.inst->app_state.settings.learn_from_corrections;
  auto state = analysis::compute_learning(ctx.inst->corrections.learning, since(ctx), on);
  return analysis::learning_state_json(state, on);
}

void learning_snapshot(BrowserContext& ctx, bool republish) {
  bool on = ctx.inst->app_state.settings.learn_from_corrections;
  auto snapshot = analysis::learning_snapshot(ctx.inst->corrections.learning, since(ctx), on);
  post_to_chrome(ctx, analysis::learning_state_json(snapshot.state, on));
  // A new line can move the page on screen across "Likely": its verdict is published again (nothing
  // happens for a tab without a report).
  if (!snapshot.line_changed && !republish) return;
  if (tabs::TabModel* m = tab_model(ctx); m != nullptr && m->active_tab) refresh_tab_verdict(ctx, *m->active_tab);
}

void handle_learning_command(BrowserContext& ctx, base::json& command) {
  std::string cmd = command.value("cmd", "");
  if (cmd == "learning.get") {
    post_to_chrome(ctx, learning_message(ctx));
  } else if (cmd == "learning.reset") {
    ctx.inst->app_state.learning_since_ms = std::max<int64_t>(0, base::now_ms());
    arm_ui_timer(ctx);
    learning_snapshot(ctx);
  } else {
    log_ignored_ui_command(command);
  }
}

}  // namespace quorvel::shell
