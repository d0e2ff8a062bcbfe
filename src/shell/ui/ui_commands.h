// shell/ui: the wiring of the chrome's own commands: the "init" message, the "settings" command and its
// commit, the bare commands (tours, corrections, site rules, links out), the detached sidebar window and
// window dragging. It builds on the core (shell/core) and src/chrome.
//
// The chrome's commands without a namespace that the shell carries out beyond the address bar and the
// page geometry: tours, corrections and site rules, the site controls (answered as unsupported: the
// engine offers no per-site permissions or data clearing), and links that leave the browser.
#pragma once

#include <functional>
#include <string>

#include "shell/core/chrome_ready.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// The product's web site: its privacy, changelog and bug-report pages.
inline constexpr std::string_view kProductWebSite = "https://quorvel.app";

// Chains in front of the current bare-command handler (install before handlers that chain after it), and
// takes the "settings" command when no handler has it yet.
void install_ui_commands(BrowserContext& ctx);


// What opens an address in the user's default browser; empty: GIO's default handler, asynchronously.
// Tests put a fake here.
std::function<void(BrowserContext&, const std::string&)>& default_browser_launcher();

}  // namespace quorvel::shell
