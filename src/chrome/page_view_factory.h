// The page web views of tabs: the per-instance factory that builds them with the page scripts, a key
// token, the guarded handlers and rounded corners; pop-up windows of pages, built as views related to
// their opener and adopted as tabs later; the instance's shared private website data store.
//
// Main thread only.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "chrome/page_view_events.h"
#include "chrome/rate_limiter.h"
#include "webview/host.h"
#include "webview/web_view.h"

namespace quorvel::chrome {

// The most tabs an instance holds, pending pop-ups counted.
inline constexpr std::size_t kMaxOpenTabs = 200;
// The longest pop-up address (about:blank aside).
inline constexpr std::size_t kMaxPopupUrlBytes = 2048;
// The corner radius of page views, in points.
inline constexpr int kPageCornerRadius = 16;

// What a new view shows first.
struct PageContent {
  enum class Kind { Url, NewTabPage, Blank };
  Kind kind = Kind::Blank;
  std::string url;  // Url only

  // Loaded right after the view is built.
  static PageContent address(std::string url) { return {Kind::Url, std::move(url)}; }
  // The start page, in its private form for private views.
  static PageContent new_tab_page() { return {Kind::NewTabPage, {}}; }
  // Nothing: pop-up views, whose content the engine loads itself.
  static PageContent blank() { return {Kind::Blank, {}}; }
};

// A pop-up view waiting to become a tab.
struct PendingPopup {
  webview::WebView view;
  TabId tab = 0;
  TabId opener = 0;
  bool is_private = false;
};

// What the factory needs of the tab model when it adopts pop-ups and words its notices. The tab model (or
// the shell on its behalf) implements it over the browser state.
class PageTabHost {
 public:
  virtual ~PageTabHost() = default;
  virtual uint64_t current_instance() const = 0;
  // Makes the instance current; false when it does not exist.
  virtual bool switch_instance(uint64_t instance) = 0;
  // The number of tabs of the current instance.
  virtual std::size_t open_tab_count() const = 0;
  virtual bool tab_exists(TabId tab) const = 0;
  // Makes a tab record for the pop-up (its id, view and private flag, the opener when given, no address,
  // title or page state yet, zoom 1.0) and inserts it after the tab `after` (at the end when that tab is
  // gone) with `insert_tab`.
  virtual void insert_popup_tab(PendingPopup popup, std::optional<TabId> opener, TabId after) = 0;
  virtual void activate_tab(TabId tab) = 0;
  // The tab's recorded address when the tab exists and the address is http or https.
  virtual std::optional<std::string> bookmarkable_tab_url(TabId tab) const = 0;
  // Queues a chrome message (a notice built with `post_toast`).
  virtual void post_to_chrome(base::json message) = 0;
};

// One per browser instance, made by `page_init_scripts`; shared between the instance state and the
// handlers of its page views (the new-window handlers hold it weakly).
class PageViewFactory : public std::enable_shared_from_this<PageViewFactory> {
 public:
  explicit PageViewFactory(webview::Window window) : window(std::move(window)) {}

  std::shared_ptr<PageViewEvents> events;
  // The page scripts in injection order (empty texts are skipped), and the shortcut script with every
  // placeholder filled but "/*@KEYTOKEN@*/null".
  // Both run in the browser's own script world (webview::kPageWorld).
  std::vector<std::string> scripts;
  // For each of `scripts` (where given), the documents it is injected into (webview::UserScript::allow_list);
  // empty: every document.
  std::vector<std::vector<std::string>> script_allow_lists;
  std::string shortcut_script;
  // The few scripts that act in the page's own world, after those above; none of them reports a page.
  std::vector<std::string> page_world_scripts;
  // User-level style sheets every page view gets (webview::WebViewBuilder::add_user_style_sheet).
  std::vector<std::string> style_sheets;
  // The instance's main window, parent of every page view.
  webview::Window window;
  // The instance that owns the record.
  uint64_t instance = 0;
  // The instance's website data store; none: the default (the profile's).
  std::optional<webview::DataStoreId> store_id;
  // The desktop user agent given to every view; none: the engine's own.
  std::optional<std::string> user_agent;
  // Whether building a view may bring the window to the front.
  bool focus_allowed = true;
  bool devtools = false;
  // The process-wide tab id counter of the tab model; pop-ups take their ids from it.
  std::function<TabId()> next_tab_id;
  // Where page views go in the window (the page area the chrome reported).
  webview::ViewBounds page_area;
  // Kept for the creator; never read here.
  std::any creator_value;

  // The number of tabs of the instance: the tab model writes it after every insertion and removal.
  void set_open_tabs(std::size_t count) { open_tabs_ = count; }
  std::size_t open_tabs() const { return open_tabs_; }

  // The store that every private view of the instance shares while one lives; made by the first.
  webview::DataStore private_store();
  bool has_private_store() const { return private_store_.has_value(); }
  // Drops the shared private store: the tab model calls it when the instance's last private tab (with a
  // view) is gone, so a later private tab starts with empty website data.
  void release_private_store() { private_store_.reset(); }

  // Takes the waiting pop-ups, leaving none.
  std::vector<PendingPopup> take_pending_popups();
  std::size_t pending_popup_count() const { return pending_popups_.size(); }
  // Used by the pop-up path.
  webview::WebView& add_pending_popup(PendingPopup popup);

 private:
  std::size_t open_tabs_ = 0;
  std::optional<webview::DataStore> private_store_;
  std::vector<PendingPopup> pending_popups_;
};

// Builds the page view of a tab: the instance's store (the shared private store for a private view; the
// opener's for a pop-up), the desktop user agent, the page scripts and the shortcut script with a fresh key
// token, the handlers, rounded corners, in the factory's page area. A view built in the background starts
// hidden and never brings the window to the front. With `Url` content the address starts loading. With
// `owner_takes_load_start` the view's owner takes each load start (`take_load_start`) before the page may
// commit: the tab model, which may hold a page back at its start.
base::Result<webview::WebView> build_page_webview(const std::shared_ptr<PageViewFactory>& factory, TabId tab,
                                                  bool is_private, bool background, const PageContent& content,
                                                  const std::optional<webview::NewWindowFeatures>& popup = std::nullopt,
                                                  bool owner_takes_load_start = false,
                                                  std::optional<std::string> key_token = std::nullopt);

// The state of one view's new-window handler: the factory (weakly), the view's own pop-up limiter (3 in
// 10 seconds), the opener tab and its private flag, and the opener's key token. A pop-up shares its
// opener's web process, where the engine runs the key script of one of the two views in both pages, so the
// views a pop-up links carry one token (each view still speaks only for its own tab).
struct PopupOpener {
  std::weak_ptr<PageViewFactory> factory;
  std::shared_ptr<RateLimiter> limiter;
  TabId opener = 0;
  bool is_private = false;
  std::string key_token;
};
// A page's window request: admits about:blank or an http(s) address of at most 2048 bytes, at most 3
// every 10 seconds (else the opener's "popup blocked" report), while the instance has fewer than 200 tabs
// with the pending pop-ups (else "too many tabs"); builds the pop-up's view related to the opener with the
// next tab id, queues it for adoption, reports that pop-ups wait, and hands the view to the engine.
webview::NewWindowDecision create_popup_tab_webview(PopupOpener& state, const std::string& url,
                                                     const webview::NewWindowFeatures& features);
// The new-window handler of the view of tab `opener`, over a fresh `PopupOpener`.
webview::NewWindowHandler popup_window_handler(std::weak_ptr<PageViewFactory> factory, TabId opener, bool is_private,
                                               std::string key_token = {});

// The browser's side of pop-ups, run on the main thread with the factory's instance reachable through
// `host`: makes that instance current, turns every waiting pop-up into a tab after its opener (dropping
// it with the notice "Too many tabs open" at 200 tabs), activates the last one, and makes the previous
// instance current again. Nothing when the instance is gone.
void adopt_pending_popups(PageViewFactory& factory, PageTabHost& host);

// "Blocked pop-ups from <host>" ("this page" without an http(s) host), level info.
void popup_blocked_notice(PageTabHost& host, TabId opener);
// "Too many tabs open", level error.
void too_many_tabs_notice(PageTabHost& host);

}  // namespace quorvel::chrome
