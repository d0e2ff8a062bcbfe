#include "shell/init_message.h"

#include "app/settings.h"
#include "chrome/helpers.h"
#include "chrome/shortcuts.h"
#include "pagetools/responsive.h"
#include "shell/chrome_queue.h"

namespace quorvel::shell {

void post_init_message(BrowserContext& ctx, bool to_sidebar) {
  base::json settings = base::json::parse(base::dump_compact(app::serialize_settings(ctx.inst.app_state.settings)));
  base::json shortcuts = base::json::parse(base::dump_compact(chrome::shortcuts_json()));
  base::json init = {
      {"type", "init"},
      {"platform", kChromePlatform},
      {"features", base::json::object()},
      {"settings", std::move(settings)},
      {"shortcuts", std::move(shortcuts)},
      {"accounts", base::json::object()},
      {"tabs", {{"tabs", base::json::array()}, {"active", nullptr}}},
      {"url", nullptr},
      {"responsive", pagetools::responsive_init_json()},
  };
  post_to_chrome_or_sidebar(ctx, to_sidebar, init);
  if (ctx.inst.startup_notice) {
    post_to_chrome_or_sidebar(ctx, to_sidebar, chrome::post_toast(*ctx.inst.startup_notice, chrome::kToastError));
    ctx.inst.startup_notice.reset();
  }
}

}  // namespace quorvel::shell
