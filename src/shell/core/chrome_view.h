// The chrome web view: the browser's own interface page in a web view that fills the main window (or the
// detached sidebar window), the navigations it may make, and the messages it may send.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "shell/core/event_proxy.h"
#include "webview/types.h"
#include "webview/web_view.h"

namespace quorvel::shell {

inline constexpr std::size_t kMaxChromeMessageBytes = 1'000'000;
inline constexpr webview::Rgba kDarkBackground{15, 13, 20, 255};
inline constexpr webview::Rgba kLightBackground{236, 229, 216, 255};
inline constexpr std::string_view kDataUrlPrefix = "data:text/html;charset=utf-8;base64,";

// What the navigation filter admits besides "about:blank" and "about:srcdoc": the data address of the
// chrome page now loaded, kept as its length and SHA-256 digest rather than the 2 MB text itself (a digest
// that no other text is known to share, so the comparison stays exact).
class ChromePolicy {
 public:
  void set_html(std::string_view html);
  bool admits(std::string_view address) const;

  struct Mark {
    std::size_t length = 0;
    std::string hash;  // hexadecimal SHA-256
  };
  Mark mark() const;
  void restore(Mark m);

 private:
  mutable std::shared_mutex mu_;
  Mark mark_;
};

// The data address of an HTML text: the prefix and the standard base64 of the text, with padding.
std::string chrome_data_url(std::string_view html);
// The mark a policy keeps for the page `html` (what `ChromePolicy::set_html` works out).
ChromePolicy::Mark chrome_page_mark(std::string_view html);

struct ChromeWebView {
  std::unique_ptr<webview::WebView> view;
  std::shared_ptr<ChromePolicy> policy;
  // Counts the browser's batches of messages and page loads given to the chrome (its watch asks a chrome
  // given nothing more seldom).
  uint64_t work = 0;
};

struct ChromeViewOptions {
  bool sidebar = false;
  bool dark = false;
  double width = 0;
  double height = 0;
  std::string language = "system";
  bool activate_app = true;
  // Instead of the rendered chrome page (tests), or that page rendered beforehand.
  std::optional<std::string> html;
  // The policy's mark of `html`, when it was worked out with it.
  std::optional<ChromePolicy::Mark> html_mark;
};

// The main chrome page and its mark, rendered on a thread of its own: the start puts them together while
// GTK and the engine come up, off the path of the first page's load.
struct PreparedChromePage {
  std::string html;
  ChromePolicy::Mark mark;
};
PreparedChromePage prepare_chrome_page(bool sidebar, std::string_view language);

bool chrome_navigation_filter(const ChromePolicy& policy, std::string_view address);
// Accepts a message only from the chrome document's own main frame ("about:blank") and up to 1,000,000
// bytes, and posts it as ChromeIpc (SidebarIpc for the sidebar); anything else is dropped silently.
void chrome_ipc_handler(const EventProxy& proxy, bool sidebar, const webview::IpcRequest& request);
// GTK's input method takes Ctrl+Shift+U (the start of its Unicode entry) before the chrome's scripts see the
// key: the browser's shortcut on it is taken here first and posted as the chrome's "shortcut" command, so it
// wins in the chrome's fields as it does everywhere else. True when the key was taken.
bool chrome_key_capture(const EventProxy& proxy, bool sidebar, const webview::KeyStroke& key);

base::Result<ChromeWebView> build_chrome_webview(webview::Window& window, const webview::WebContext& context,
                                                 const EventProxy& proxy, const ChromeViewOptions& options);
// Renders the page anew (another interface language) and loads it; the policy admits only the new page.
base::Status reload_chrome_page(ChromeWebView& chrome, bool sidebar, std::string_view language);

}  // namespace quorvel::shell
