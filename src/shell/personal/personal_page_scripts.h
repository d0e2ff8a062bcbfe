// The page scripts of the personal settings in the tabs: the browsing mods with the start page's theme,
// and the streaming blur. They run when a tab's page has finished loading and, in every open tab, after
// settings that they read have changed. Script results are not awaited.
#pragma once

#include "app/settings.h"
#include "shell/core/context.h"
#include "tabs/tab.h"

namespace quorvel::shell {

// The start page gets its theme; an http(s) page that is not a sign-in page gets the page mods and the
// AI-label filter; a private tab, a resting tab or one not in the table gets nothing.
void browsing_mods_script(BrowserContext& ctx, tabs::TabId tab);

// Adds or removes the blur in the tab's page: nothing runs without a streaming package unless `force`.
void inject_streaming_privacy(BrowserContext& ctx, tabs::TabId tab, bool force);

// Both, for a page that has just finished loading.
void personal_scripts_on_load(BrowserContext& ctx, tabs::TabId tab);

// After the settings were `previous`: the browsing mods in every open tab when a setting they read changed,
// and the blur in every open tab, forced when `previous` held a browser plugin.
void personal_scripts_after_settings(BrowserContext& ctx, const app::Settings& previous);

}  // namespace quorvel::shell
