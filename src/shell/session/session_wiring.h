// shell/session: the wiring of the coding-session pane: its "session." commands, the Codex app-server
// connection, the Claude page. It builds on the core (shell/core) and its own subsystem.
//
// The "session." commands in the browser: the coding-session pane over the real coding CLI and a WebKitGTK
// page for the Claude face, in the window's fixed container at the viewport the chrome reports.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "shell/core/context.h"
#include "webview/web_view.h"

namespace quorvel::shell {

void install_session(BrowserContext& ctx);

// How the Claude page shows an address (a plain load); the test build replaces it to show pages of hosts a
// test cannot reach.
using SessionPageLoader = std::function<base::Status(webview::WebView& view, const std::string& url)>;
void set_session_page_loader(SessionPageLoader loader);

// A link the pane page may not load in place: a new tab of the current instance, when it is still an http(s)
// address of at most 2,048 bytes.
void open_link_from_pane(BrowserContext& ctx, const std::string& address);

}  // namespace quorvel::shell
