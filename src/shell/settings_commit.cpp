#include "shell/settings_commit.h"

#include "shell/shell_canvas_host.h"
#include "shell/chrome_queue.h"
#include "shell/timers.h"

namespace quorvel::shell {
namespace {

SettingsCommit& installed_commit() {
  static SettingsCommit commit;
  return commit;
}

}  // namespace

void set_settings_commit(SettingsCommit commit) { installed_commit() = std::move(commit); }

void commit_changed_settings(BrowserContext& ctx, const app::Settings& before) {
  if (auto& commit = installed_commit()) return commit(ctx, before);
  arm_ui_timer(ctx);
  base::ordered_json msg = {{"type", "settings"}, {"settings", app::serialize_settings(ctx.inst->app_state.settings)}};
  post_to_chrome(ctx, msg);
  // The full commit applies this with the rest of the settings.
  canvas_after_settings_change(ctx, before);
}

}  // namespace quorvel::shell
