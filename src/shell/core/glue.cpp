/*
 * Wraps a few WebKitGTK calls so that callers get plain C++ callbacks and results. Cache clearing
 * hands its callback through WebKit's C interface on the heap. Page scripts are first wrapped into
 * a function body that reports its value or its exception as JSON text, then run on the main
 * thread with a callback that is used up by its first call.
 */
#include "shell/core/glue.h"

#include <memory>

#include "base/json.h"
#include "webview/native.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "0.0.0"
#endif

namespace quorvel::shell {

bool app_is_frontmost(const webview::Window& window) { return window.is_active(); }

void clear_website_data(const webview::WebView& view, std::function<void(bool)> done) {
  clear_website_data(view.data_store(), std::move(done));
}

void clear_website_data(const webview::DataStore& store, std::function<void(bool)> done) {
  WebKitNetworkSession* session = webview::native::session(store);
  if (!session) {
    // Without a session there is nothing to wait for, so `done` hears false before this function
    // returns.
    if (done) done(false);
    return;
  }
  WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session);
  auto types = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                                   WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE |
                                                   WEBKIT_WEBSITE_DATA_DOM_CACHE | WEBKIT_WEBSITE_DATA_ITP);
  // The C callback gets a single pointer, so the closure moves to the heap; the unique_ptr in the
  // callback frees it, also when `done` is empty. The 0 passed below is the timespan and means
  // data of any age.
  auto* cb = new std::function<void(bool)>(std::move(done));
  webkit_website_data_manager_clear(
      manager, types, 0, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> fn(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
        g_clear_error(&error);
        if (*fn) (*fn)(ok);
      },
      cb);
}

std::string desktop_user_agent() {
  // Built on the first call and kept; the settings object exists just long enough to read WebKit's
  // default agent.
  static const std::string agent = [] {
    WebKitSettings* settings = webkit_settings_new();
    std::string ua = webkit_settings_get_user_agent(settings);
    g_object_unref(settings);
    return ua + " Quorvel/" QUORVEL_VERSION;
  }();
  return agent;
}

void apply_custom_user_agent(webview::WebView& view, const std::optional<std::string>& override_agent) {
  (void)view.set_custom_user_agent(override_agent ? *override_agent : desktop_user_agent());
}

std::string async_page_script(std::string_view script) {
  // The script sits inside `await (...)`, so it must be an expression. The line breaks around it
  // keep a trailing `//` comment from swallowing the closing brackets. JSON.stringify drops
  // undefined properties, hence the change to null: `1 + 1` gives {"ok":2}, `undefined` gives
  // {"ok":null}.
  return "try { return ((value) => JSON.stringify({ok: value === undefined ? null : value}))(await (\n" +
         std::string(script) +
         "\n)); } catch (error) { return JSON.stringify({err: String(error && error.message || error)}); }";
}

void call_async_js_in_page(webview::WebView& view, std::string_view script,
                           std::function<void(base::Result<std::string>)> done, std::string world) {
  call_js_function_for_text(view, async_page_script(script), std::move(done), std::move(world));
}

void call_js_function_for_text(webview::WebView& view, std::string body,
                               std::function<void(base::Result<std::string>)> done, std::string world) {
  if (!webview::on_main_thread()) {
    done(base::fail("Page evaluation must run on the main thread."));
    return;
  }
  // Shared between the reply and the failure path below; whichever comes first takes the closure
  // out and leaves it empty, so the other does nothing.
  auto once = std::make_shared<std::function<void(base::Result<std::string>)>>(std::move(done));
  auto st = view.call_async_script_for_text(std::move(body), std::move(world),
                                            [once](base::Result<std::optional<std::string>> reply) {
    if (!*once) return;
    auto fn = std::move(*once);
    *once = nullptr;
    if (!reply) return fn(base::fail(reply.error()));
    if (!*reply) return fn(base::fail("The page returned no JSON result."));
    fn(std::move(**reply));
  });
  if (!st && *once) {
    auto fn = std::move(*once);
    *once = nullptr;
    fn(base::fail(st.error()));
  }
}

}  // namespace quorvel::shell
