/*
 * Chooses the personal scripts for a tab's page and hands them to its view.
 * personal_scripts_on_load serves one tab, while personal_scripts_after_settings walks the current
 * instance's strip; both use the same two functions, which read the settings afresh and skip a tab
 * without a view.
 */
#include "shell/personal/personal_page_scripts.h"

#include "chrome/sensitive.h"
#include "personal/page_mods.h"
#include "shell/core/tab_access.h"
#include "tabs/model.h"

namespace quorvel::shell {

void browsing_mods_script(BrowserContext& ctx, tabs::TabId id) {
  tabs::TabModel* m = tab_model(ctx);
  tabs::Tab* tab = m == nullptr ? nullptr : m->tab_entry(id);
  if (tab == nullptr || tab->is_private || !tab->webview) return;
  const app::Settings& s = ctx.inst->app_state.settings;
  // A tab without a bookmarkable address is treated as the start page and gets the theme alone.
  auto address = m->bookmarkable_tab_url(id);
  if (!address) {
    (void)tab->webview->evaluate(personal::start_theme_script(s.theme));
    return;
  }
  if (chrome::is_sensitive_url(*address)) return;
  (void)tab->webview->evaluate(personal::page_mods_script(s));
  (void)tab->webview->evaluate(personal::youtube_ai_script(s));
}

void inject_streaming_privacy(BrowserContext& ctx, tabs::TabId id, bool force) {
  const app::Settings& s = ctx.inst->app_state.settings;
  if (!personal::streaming_package_installed(s) && !force) return;
  tabs::TabModel* m = tab_model(ctx);
  tabs::Tab* tab = m == nullptr ? nullptr : m->tab_entry(id);
  // Private tabs are not skipped here, unlike in browsing_mods_script.
  if (tab == nullptr || !tab->webview) return;
  (void)tab->webview->evaluate(personal::streaming_blur_script(personal::streaming_privacy_on(s)));
}

void personal_scripts_on_load(BrowserContext& ctx, tabs::TabId tab) {
  browsing_mods_script(ctx, tab);
  inject_streaming_privacy(ctx, tab, false);
}

void personal_scripts_after_settings(BrowserContext& ctx, const app::Settings& previous) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr) return;
  const bool mods = personal::browsing_mods_changed(previous, ctx.inst->app_state.settings);
  // A package held before the change forces the script, so removing the package also updates pages
  // that it had blurred.
  const bool force = previous.browser_plugin.has_value();
  for (tabs::TabId id : m->ordered_tab_ids()) {
    if (mods) browsing_mods_script(ctx, id);
    inject_streaming_privacy(ctx, id, force);
  }
}

}  // namespace quorvel::shell
