// The page scripts of the personal settings in the tabs: the browsing mods with the start page's theme,
// and the streaming blur. They run when a tab's page has finished loading and, in every open tab, after
// settings that they read have changed. Script results are not awaited.
#pragma once

#include "app/settings.h"
#include "shell/core/context.h"
#include "shell/core/personal_access.h"
#include "shell/core/settings_commit.h"
#include "tabs/tab.h"

namespace quorvel::shell {

// The start page gets its theme; an http(s) page that is not a sign-in page gets the page mods and the
// AI-label filter; a private tab, a resting tab or one not in the table gets nothing.
void browsing_mods_script(BrowserContext& ctx, tabs::TabId tab);

// Adds or removes the blur in the tab's page: nothing runs without a streaming package unless `force`.
void inject_streaming_privacy(BrowserContext& ctx, tabs::TabId tab, bool force);

}  // namespace quorvel::shell
