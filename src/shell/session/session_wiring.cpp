#include "shell/session/session_wiring.h"

#include <cstdio>

#include "base/instance.h"
#include "chrome/page_view_factory.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/session/claude_pane.h"
#include "shell/session/session_pane.h"
#include "tabs/model.h"
#include "url/predicates.h"
#include "webview/web_view.h"

namespace quorvel::shell {
namespace {

using base::json;

SessionPageLoader& page_loader() {
  static SessionPageLoader loader;
  return loader;
}

base::Status load_in(webview::WebView& view, const std::string& url) {
  if (auto& loader = page_loader()) return loader(view, url);
  return view.load_url_with_headers(url, {});
}

class WebKitPanePage final : public SessionPanePage {
 public:
  explicit WebKitPanePage(webview::WebView view) : view_(std::move(view)) {}
  base::Status load(const std::string& url) override { return load_in(view_, url); }
  void set_bounds(const PaneViewport& v) override {
    (void)view_.set_bounds(
        webview::ViewBounds{webview::LogicalPoint{v.x, v.y}, webview::LogicalSize{v.width, v.height}});
  }
  void set_visible(bool visible) override { (void)view_.set_visible(visible); }

 private:
  webview::WebView view_;
};

class ShellSessionPaneHost final : public SessionPaneHost {
 public:
  base::Result<std::unique_ptr<SessionPanePage>> build_page(BrowserContext& ctx, const std::string& url,
                                                            const PaneViewport& b) override {
    auto window = tabs_window(ctx);
    if (!window) return base::fail("The session page could not be opened.");
    webview::WebViewBuilder builder;
    builder.set_bounds(webview::ViewBounds{webview::LogicalPoint{b.x, b.y}, webview::LogicalSize{b.width, b.height}})
        .set_visible(false)
        .set_devtools(ctx.inst->app_state.settings.developer_tools)
        .set_navigation_filter([proxy = ctx.inst->event_proxy](const std::string& address) {
          PaneNavigation decision = claude_pane_navigation(address);
          if (decision == PaneNavigation::OpenInTab) {
            post_task_to_main(proxy, [address](store::ContextRef c) { open_link_from_pane(c.get(), address); });
          }
          return decision == PaneNavigation::Allow;
        })
        .set_media_permission_handler(claude_pane_media_permission);
    // The page's new windows become tabs, as page tabs' pop-ups do.
    if (auto factory = page_view_factory(ctx))
      builder.set_new_window_handler(chrome::popup_window_handler(factory, 0, false));
    if (auto store = current_data_store(ctx)) builder.set_data_store(*store);
    auto view = builder.build_in_window(*window);
    if (!view) return std::unexpected(view.error());
    if (auto st = load_in(*view, url); !st) return std::unexpected(st.error());
    return std::unique_ptr<SessionPanePage>(std::make_unique<WebKitPanePage>(std::move(*view)));
  }

  base::Result<CodexConnection> start_codex(BrowserContext&, CodexStart start) override {
    return start_codex_connection(std::move(start));
  }
};

}  // namespace

void open_link_from_pane(BrowserContext& ctx, const std::string& address) {
  if (address.size() > kMaxClaudeLinkBytes || !url::is_http_url(address)) return;
  if (tabs::TabModel* model = tab_model(ctx))
    (void)model->open_tab(tabs::TabPlacement::top(), false, address, false, tabs::NavTransition::Link);
}

void set_session_page_loader(SessionPageLoader loader) { page_loader() = std::move(loader); }

void install_session(BrowserContext& ctx) {
  set_session_pane_host(std::make_shared<ShellSessionPaneHost>());
  ctx.handlers.namespaces["session"] = [](BrowserContext& c, json& command) {
    base::CurrentInstanceScope scope(c.current_instance);
    handle_session_command(c, command);
  };
  // An overlay over the page area, or an instance switch, hides or shows the page again.
  auto earlier = std::move(ctx.handlers.page_area_changed);
  ctx.handlers.page_area_changed = [earlier = std::move(earlier)](BrowserContext& c) {
    if (earlier) earlier(c);
    update_pane_visibility(c);
  };
}

}  // namespace quorvel::shell
