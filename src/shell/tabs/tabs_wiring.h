// shell/tabs: the wiring of the tab model per instance with its WebKitGTK page views, the "tab." and "group."
// commands, the tab queries the library and local AI read, session save and restore. It builds on the core
// (shell/core) and src/tabs.
//
// The tab model in the browser: one TabModel per instance with its page-view factory, the WebKitGTK page
// views behind the model's page-view interface (children of the window's fixed container, above the chrome
// view, at the page area), page-view reports turned into events and tasks, and the chrome commands of tabs.
#pragma once

#include "library/history_recorder.h"
#include "shell/core/context.h"
#include "shell/core/tab_access.h"
#include "tabs/tab.h"
#include "webview/host.h"

namespace quorvel::shell {

// Builds the current instance's tab model and registers the handlers of tab events and of the "tab.",
// "group.", "zoom." and "address." commands.
void install_tabs(BrowserContext& ctx, webview::Window window);
// The tabs' bare chrome commands (chained in front of those installed so far), the start-up restore step of
// the saved session, and the answers to the chrome's ready and page-area reports and to opened links. Call
// after install_tabs, once the page tools and the chrome's own commands are installed.
void install_tab_chrome_handlers(BrowserContext& ctx);
// The kind of visit history is told of for a navigation of the given kind (restores, workspace openings and
// reloads are kinds it never records).
library::Transition visit_transition(tabs::NavTransition t);
}  // namespace quorvel::shell
