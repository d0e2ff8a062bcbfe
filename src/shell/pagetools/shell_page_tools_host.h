// shell/pagetools: the wiring of the page tools' hosts and the performance panel. It builds on the core
// (shell/core) and src/pagetools.
//
// The page tools in the browser: one set for the whole main thread (find states, page measurements and
// the emulated agent are keyed by tab ids, which are unique across instances), with their hosts over the
// current instance's tab model, the performance sampler whose samples come back as "perf" messages, and
// the chrome command namespaces "page", "find", "perf" and "responsive".
#pragma once

#include "chrome/shortcuts.h"
#include "chrome/ui_command.h"
#include "shell/core/context.h"
#include "shell/core/page_tools_access.h"
#include "webview/host.h"

namespace quorvel::shell {

// Builds the page tools on the first call and (again) registers their command namespaces; `window` is the
// main window, for full screen.
void install_page_tools(BrowserContext& ctx, webview::Window window);

// The chrome's "shortcut" command: the same rules as a key pressed in the chrome; an unknown action (or a
// select_tab without its index 1 to 9) is dropped with one line on standard error.
void run_chrome_shortcut(BrowserContext& ctx, const chrome::ui::Shortcut& shortcut);

}  // namespace quorvel::shell
