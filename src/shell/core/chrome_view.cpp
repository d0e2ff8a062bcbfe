#include "shell/core/chrome_view.h"

#include <glib.h>

#include <functional>
#include <mutex>

#include "base/json.h"
#include "chrome/chrome_page.h"
#include "chrome/page_view_handlers.h"
#include "chrome/shortcuts.h"

namespace quorvel::shell {
namespace {

std::string hash_text(std::string_view text) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

}  // namespace

std::string chrome_data_url(std::string_view html) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size());
  std::string url(kDataUrlPrefix);
  url += b64;
  g_free(b64);
  return url;
}

ChromePolicy::Mark chrome_page_mark(std::string_view html) {
  std::string url = chrome_data_url(html);
  return ChromePolicy::Mark{url.size(), hash_text(url)};
}

void ChromePolicy::set_html(std::string_view html) {
  Mark mark = chrome_page_mark(html);
  std::unique_lock lock(mu_);
  mark_ = std::move(mark);
}

PreparedChromePage prepare_chrome_page(bool sidebar, std::string_view language) {
  PreparedChromePage page;
  page.html = chrome::render_chrome_html(sidebar, language);
  page.mark = chrome_page_mark(page.html);
  return page;
}

bool ChromePolicy::admits(std::string_view address) const {
  std::shared_lock lock(mu_);
  if (mark_.length == 0 || address.size() != mark_.length) return false;
  return hash_text(address) == mark_.hash;
}

ChromePolicy::Mark ChromePolicy::mark() const {
  std::shared_lock lock(mu_);
  return mark_;
}

void ChromePolicy::restore(Mark m) {
  std::unique_lock lock(mu_);
  mark_ = std::move(m);
}

bool chrome_navigation_filter(const ChromePolicy& policy, std::string_view address) {
  return address == "about:blank" || address == "about:srcdoc" || policy.admits(address);
}

void chrome_ipc_handler(const EventProxy& proxy, bool sidebar, const webview::IpcRequest& request) {
  // A sandboxed or srcdoc sub-frame also reports "about:blank"; only the chrome document itself counts.
  if (request.uri != "about:blank" || !request.main_frame) return;
  if (request.body.size() > kMaxChromeMessageBytes) return;
  if (sidebar)
    proxy.post(BrowserEvent{event::SidebarIpc{request.body}});
  else
    proxy.post(BrowserEvent{event::ChromeIpc{request.body}});
}

bool chrome_key_capture(const EventProxy& proxy, bool sidebar, const webview::KeyStroke& key) {
  // The engine opens GTK's emoji chooser on these in any field of the chrome: a pop-over that takes every
  // key typed after it until a click. The chrome has no use for it; the keys do nothing there.
  if (key.ctrl && !key.alt && !key.super && (key.name == "period" || key.name == "semicolon")) return true;
  if (!key.ctrl || !key.shift || key.alt || key.super || (key.name != "u" && key.name != "U")) return false;
  auto shortcut = chrome::shortcut_for_key(key);
  if (!shortcut) return false;
  // A held key is still taken from the input method, but acts once.
  if (key.repeat) return true;
  std::string body = base::dump_compact(
      base::json{{"cmd", "shortcut"}, {"action", std::string(chrome::shortcut_action_id(shortcut->first))}});
  if (sidebar)
    proxy.post(BrowserEvent{event::SidebarIpc{std::move(body)}});
  else
    proxy.post(BrowserEvent{event::ChromeIpc{std::move(body)}});
  return true;
}

base::Result<ChromeWebView> build_chrome_webview(webview::Window& window, const webview::WebContext& context,
                                                 const EventProxy& proxy, const ChromeViewOptions& options) {
  std::string html = options.html ? *options.html : chrome::render_chrome_html(options.sidebar, options.language);
  auto policy = std::make_shared<ChromePolicy>();
  if (options.html && options.html_mark) policy->restore(*options.html_mark);
  else policy->set_html(html);
  auto builder = webview::WebViewBuilder::new_with_web_context(context);
  builder.set_html(std::move(html))
      .set_bounds(webview::ViewBounds{webview::LogicalPoint{0, 0}, webview::LogicalSize{options.width, options.height}})
      .set_background_color(options.dark ? kDarkBackground : kLightBackground)
      .set_devtools(false)
      // The chrome is a page of our own with few layers: painted in software it needs one buffer of the
      // window's size, where compositing it on the GPU (Mesa's software rasteriser where there is none)
      // keeps several and compiles shaders during the start.
      .set_hardware_acceleration(false)
      // Reload, back or stop from the engine's menu would take the browser's interface away.
      .set_context_menu(webview::ContextMenu::EditingOnly)
      .set_activate_app(options.activate_app)
      .set_navigation_filter([policy](const std::string& address) { return chrome_navigation_filter(*policy, address); })
      .set_new_window_handler([](const std::string&, const webview::NewWindowFeatures&) {
        return webview::NewWindowDecision::deny();
      })
      .set_ipc_handler([proxy, sidebar = options.sidebar](const webview::IpcRequest& request) {
        chrome_ipc_handler(proxy, sidebar, request);
      })
      .set_key_capture_handler([proxy, sidebar = options.sidebar](const webview::KeyStroke& key) {
        return chrome_key_capture(proxy, sidebar, key);
      });
  auto view = builder.build_in_window(window);
  if (!view) return base::fail(view.error());
  return ChromeWebView{std::make_unique<webview::WebView>(std::move(*view)), policy};
}

base::Status reload_chrome_page(ChromeWebView& chrome, bool sidebar, std::string_view language) {
  std::string html = chrome::render_chrome_html(sidebar, language);
  auto previous = chrome.policy->mark();
  chrome.policy->set_html(html);
  ++chrome.work;
  auto st = chrome.view->load_html(html);
  if (!st) chrome.policy->restore(previous);
  return st;
}

}  // namespace quorvel::shell
