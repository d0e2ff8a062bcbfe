// Small operations on WebKitGTK and GTK that the shell, the tabs and the agent share: whether the browser
// is in front, clearing cached website data, awaiting a script's value in a page, the desktop user agent.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "webview/host.h"
#include "webview/web_view.h"

namespace quorvel::shell {

// True when the window is the active one (this process is in front and the window has the focus).
bool app_is_frontmost(const webview::Window& window);

// Removes the cached data of a website data store (the view's) (disk, memory, offline-application and DOM
// caches, tracking-prevention statistics); cookies and storage stay. Returns at once; `done` (optional) is
// called on the main thread when the removal ended.
void clear_website_data(const webview::DataStore& store, std::function<void(bool ok)> done = {});
void clear_website_data(const webview::WebView& view, std::function<void(bool ok)> done = {});

// WebKitGTK's own desktop user agent with " Quorvel/<version>" appended.
std::string desktop_user_agent();
// Sets the override, or the desktop user agent.
void apply_custom_user_agent(webview::WebView& view, const std::optional<std::string>& override_agent);

// The function body that awaits `script` and returns {"ok": value} or {"err": message} as JSON text.
std::string async_page_script(std::string_view script);
// Evaluates the wrapped script in the page's main frame and calls `done` once with the JSON text it
// returned, or an error text. `world` is the script world: "" for the page's own, webview::kPageWorld for
// the browser's, where the page's globals and prototypes are out of reach.
void call_async_js_in_page(webview::WebView& view, std::string_view script,
                           std::function<void(base::Result<std::string>)> done, std::string world = "");
// Runs `body` (an async function body that returns a string) in the page's main frame and calls `done`
// once with that string as it is, or an error text: for answers that are JSON text already.
void call_js_function_for_text(webview::WebView& view, std::string body,
                               std::function<void(base::Result<std::string>)> done, std::string world = "");

}  // namespace quorvel::shell
