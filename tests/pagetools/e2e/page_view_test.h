// Support for the page tools' e2e tests: pages served on 127.0.0.1 shown in real WebKitGTK views of 800 by
// 600, scripts run for their decoded result, and a page host over those views whose script results come
// back as tasks of the GLib main loop, as in the browser.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "chrome/sensitive.h"
#include "pagetools/page_host.h"
#include "pagetools/script_delivery.h"
#include "pagetools/scripts.h"
#include "webview/clipboard.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::pagetools::test {

using webview::test::Events;
using webview::test::Reply;
using webview::test::ViewTest;
using webview::test::wait_until;
using webview::test::settle;

// Posts a closure into the default main context, as the event loop's task channel does.
inline bool post_to_main_loop(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

// The page host over real views: tab ids name views; the stored address is the view's when http(s).
class ViewPageHost : public PageHost {
 public:
  std::map<TabId, webview::WebView*> views;
  std::map<TabId, std::string> titles;
  std::optional<TabId> active;
  std::vector<base::json> messages;

  std::optional<TabId> active_tab() const override { return active; }
  std::vector<TabId> tabs_in_strip_order() const override {
    std::vector<TabId> out;
    for (const auto& [id, v] : views) out.push_back(id);
    return out;
  }
  std::optional<TabId> tab_on_screen() const override { return active; }
  bool has_view(TabId tab) const override { return views.contains(tab); }
  std::optional<std::string> view_url(TabId tab) const override {
    if (!has_view(tab)) return std::nullopt;
    auto u = views.at(tab)->url();
    return u ? std::optional<std::string>(*u) : std::nullopt;
  }
  std::optional<std::string> stored_url(TabId tab) const override {
    auto u = view_url(tab);
    if (u && (u->starts_with("http://") || u->starts_with("https://"))) return u;
    return std::nullopt;
  }
  std::optional<std::string> tab_title(TabId tab) const override {
    auto it = titles.find(tab);
    return it == titles.end() || it->second.empty() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool run_script_for_result(TabId tab, std::string script, ScriptResultHandler done) override {
    if (!has_view(tab)) return false;
    return evaluate_script_for_result(*views.at(tab), std::move(script), post_to_main_loop, std::move(done)).has_value();
  }
  bool run_script(TabId tab, std::string script) override {
    return has_view(tab) && views.at(tab)->evaluate_script(std::move(script)).has_value();
  }
  void post_to_chrome(base::json message) override { messages.push_back(std::move(message)); }
  bool developer_tools_enabled() const override { return false; }
  base::Status toggle_devtools(TabId) override { return {}; }
  base::Status print(TabId) override { return {}; }
  void toggle_fullscreen() override {}
  base::Result<bool> toggle_muted(TabId tab) override {
    auto& v = *views.at(tab);
    if (auto st = v.set_muted(!v.is_muted()); !st) return std::unexpected(st.error());
    return v.is_muted();
  }
  base::Status write_clipboard(const std::string& text) override { return webview::set_clipboard_text(text); }
  bool agent_session_active() const override { return false; }
  void rest_tab(TabId) override {}
};

class PageViewTest : public ViewTest {
 protected:
  void TearDown() override {
    views_.clear();  // before the window they live in
    ViewTest::TearDown();
  }
  // Serves `html` at `path` and shows it in a new 800 by 600 view.
  webview::WebView& open(const std::string& path, const std::string& html) {
    server_.route(path, Reply{.body = html});
    auto events = std::make_unique<Events>();
    webview::WebViewBuilder b;
    b.set_load_event_handler(events->handler())
        .set_bounds({webview::LogicalPoint{0, 0}, webview::LogicalSize{800, 600}})
        .set_url(server_.url(path));
    views_.push_back(std::make_unique<webview::WebView>(build(b)));
    Events* ev = events.get();
    events_.push_back(std::move(events));
    EXPECT_TRUE(wait_until([&] { return ev->has(2); })) << ev->text();
    return *views_.back();
  }
  // Runs a filled page script and decodes its value.
  base::json run(webview::WebView& view, const std::string& script) {
    return decode_script_result(eval(view, script));
  }
  // `script` with the sign-in list replaced by one that names this server's host.
  static std::string as_sign_in_host(const std::string& script) {
    return base::replace_all(script, chrome::sensitive_hosts_json(), R"({"hosts":["127.0.0.1"],"suffixes":[]})");
  }
  // Runs `script` inside the page's first frame (same origin), answering its value as JSON text.
  base::json run_in_frame(webview::WebView& view, const std::string& script) {
    return decode_script_result(
        eval(view, "JSON.stringify(document.querySelector('iframe').contentWindow.eval(" +
                       base::dump_compact(base::json(script)) + "))"));
  }

 private:
  std::vector<std::unique_ptr<Events>> events_;
  std::vector<std::unique_ptr<webview::WebView>> views_;
};

}  // namespace quorvel::pagetools::test
