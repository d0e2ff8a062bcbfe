// What the other wirings ask of the page tools: the tools themselves (find states, emulation and measurements
// kept per tab), and a shortcut pressed in a page. The page tools' wiring (shell/pagetools) answers these.
#pragma once

#include <cstdint>

#include "chrome/shortcuts.h"
#include "shell/core/context.h"

namespace quorvel::pagetools {
class PageTools;
}

namespace quorvel::shell {

// The page tools; null before install_page_tools.
pagetools::PageTools* page_tools(BrowserContext& ctx);

// A keyboard shortcut pressed in the page of `tab`, carried out by the chrome's shortcut rules (find and
// its steps, the "page." commands, panels); nothing unless `tab` is the active tab.
void run_page_shortcut(BrowserContext& ctx, TabId tab, chrome::ShortcutAction action, uint8_t index);

}  // namespace quorvel::shell
