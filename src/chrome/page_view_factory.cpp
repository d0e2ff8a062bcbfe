/*
 * Builds the web view of a tab from its factory's settings and carries page pop-ups from the
 * engine's request to a tab. build_page_webview chooses the data store, adds the scripts and wires
 * the handlers; one of these, the new-window handler, calls it again for a pop-up. The pop-up's
 * view then waits in the factory's pending list, because the engine needs an answer at once while
 * the tab model is changed later. The browser, told through popups_waiting, runs
 * adopt_pending_popups to empty that list into tabs. Pending views count towards the tab limit
 * until then.
 */
#include "chrome/page_view_factory.h"

#include <cstdio>
#include <cstdlib>

#include "base/strings.h"
#include "base/ui_text.h"
#include "chrome/helpers.h"
#include "chrome/locale.h"
#include "chrome/new_tab_page.h"
#include "chrome/page_view_handlers.h"
#include "chrome/rate_limiter.h"
#include "url/predicates.h"

namespace quorvel::chrome {

namespace {

constexpr std::string_view kKeyTokenPlaceholder = "/*@KEYTOKEN@*/null";

// The quotes are added here, so `null` in the script becomes a string literal. The token goes in
// unescaped: the hex text of make_key_token suits that, and a token passed in by a caller must
// hold no quotes or backslashes either.
std::string fill_key_token(std::string_view script, const std::string& token) {
  return base::replace_all(script, kKeyTokenPlaceholder, "\"" + token + "\"");
}

// The limit counts bytes and includes its end: an http address of 2048 bytes passes, one of 2049
// does not.
bool popup_address_allowed(const std::string& address) {
  if (address == "about:blank") return true;
  return address.size() <= kMaxPopupUrlBytes && url::is_http_url(address);
}

}  // namespace

webview::DataStore PageViewFactory::private_store() {
  if (!webview::on_main_thread()) {
    std::fprintf(stderr, "webviews are built on the main thread\n");
    std::abort();
  }
  // Made on first use and kept until release_private_store, after which the next call makes a new,
  // empty one.
  if (!private_store_) private_store_ = webview::DataStore::ephemeral();
  return *private_store_;
}

std::vector<PendingPopup> PageViewFactory::take_pending_popups() {
  std::vector<PendingPopup> out;
  // The member is empty before the caller handles the first entry, so a pop-up queued meanwhile
  // waits for the next round and does not disturb the loop.
  out.swap(pending_popups_);
  return out;
}

// The reference points into the vector: it holds only until the next pop-up is added or the list
// is taken, so use it at once.
webview::WebView& PageViewFactory::add_pending_popup(PendingPopup popup) {
  pending_popups_.push_back(std::move(popup));
  return pending_popups_.back().view;
}

base::Result<webview::WebView> build_page_webview(const std::shared_ptr<PageViewFactory>& factory, TabId tab,
                                                  bool is_private, bool background, const PageContent& content,
                                                  const std::optional<webview::NewWindowFeatures>& popup,
                                                  bool owner_takes_load_start, std::optional<std::string> key_token) {
  PageViewFactory& f = *factory;
  webview::WebViewBuilder b;
  // A view may bring the application forward only if it is built in the foreground, the factory
  // allows it and the window is already active.
  b.set_ephemeral(is_private)
      .set_media_permission_handler(ask_media_permission)
      .set_devtools(f.devtools)
      .set_autoplay(false)
      .set_activate_app(!background && f.focus_allowed && f.window.is_active())
      .set_bounds(f.page_area)
      .set_visible(!background)
      .set_corner_radius(kPageCornerRadius);

  // The pop-up case comes first, so a private pop-up takes its store from the opener's request and
  // never asks for private_store().
  if (popup) {
    if (!webview::on_main_thread()) {
      std::fprintf(stderr, "popup webviews are built on the main thread\n");
      std::abort();
    }
    // The engine gives the pop-up the opener's store and process; the host gives it its own scripts.
    b.set_new_window_request(popup->request);
  } else if (is_private) {
    b.set_data_store(f.private_store());
  } else if (f.store_id) {
    b.set_data_store_id(*f.store_id);
  }

  if (f.user_agent) b.set_user_agent(*f.user_agent);

  const std::string browser_world(webview::kPageWorld);
  for (std::size_t i = 0; i < f.scripts.size(); ++i) {
    if (f.scripts[i].empty()) continue;
    webview::UserScript script{.source = f.scripts[i], .main_frame_only = true, .world = browser_world};
    // Both lists go by the same index. A script past the end of the allow lists gets none and so
    // runs in every document.
    if (i < f.script_allow_lists.size()) script.allow_list = f.script_allow_lists[i];
    b.add_user_script(std::move(script));
  }
  // The key token lives only in the browser's world: no script of the page can read it.
  std::string token = key_token && !key_token->empty() ? std::move(*key_token) : make_key_token();
  if (!base::trim_ascii_isspace(f.shortcut_script).empty())
    b.add_user_script({.source = fill_key_token(f.shortcut_script, token), .main_frame_only = true, .world = browser_world});
  for (const auto& s : f.page_world_scripts)
    if (!s.empty()) b.add_user_script({.source = s, .main_frame_only = true});
  for (const auto& css : f.style_sheets) b.add_user_style_sheet(css);

  b.set_allow_subframe_navigation(true).set_navigation_filter(page_navigation_filter);
  b.set_response_header_reporter(page_headers_reporter(f.events, tab));
  // A pop-up's response never waits, even when the caller asks for it.
  b.set_main_response_waits_for_load_start(owner_takes_load_start && !popup);
  if (owner_takes_load_start && !popup) {
    b.set_load_may_be_held([events = std::weak_ptr<PageViewEvents>(f.events), tab](const std::string& address) {
      auto e = events.lock();
      return !e || e->load_may_be_held(tab, address);
    });
  }
  // One gate for two handlers: a load start arms it, and the message handler spends that on the
  // next large message.
  auto gate = std::make_shared<LargeMessageGate>();
  b.set_ipc_handler(page_ipc_handler(f.events, tab, token, gate));
  b.set_load_event_handler(page_load_handler(f.events, gate, tab));
  b.set_title_handler(page_title_handler(f.events, tab));
  b.set_new_window_handler(popup_window_handler(factory, tab, is_private, token));
  auto downloads = page_download_view_handlers(f.events, tab, is_private, f.instance);
  b.set_download_start_handler(std::move(downloads.start)).set_download_finish_handler(std::move(downloads.finish));
  b.set_key_capture_handler(page_key_handler(f.events, tab));
  b.set_uri_changed_handler([events = f.events, tab](const std::string& address) { events->page_uri(tab, address); });
  b.set_close_handler([events = f.events, tab] { events->close_requested(tab); });
  b.set_fullscreen_request_handler([events = std::weak_ptr<PageViewEvents>(f.events), tab] {
    auto e = events.lock();
    return e && e->page_may_go_fullscreen(tab);
  });
  b.set_open_link_in_new_tab_handler(
      [events = f.events, tab](const std::string& address) { events->open_link_in_new_tab(tab, address); });
  b.set_open_link_in_private_tab_handler(
      [events = f.events, tab](const std::string& address) { events->open_link_in_private_tab(tab, address); });
  b.set_translator([](std::string_view english) { return tr(english); });

  if (content.kind == PageContent::Kind::NewTabPage) b.set_html(render_new_tab_page(is_private));

  auto view = b.build_in_window(f.window);
  if (!view) return base::fail(view.error());
  // Start page HTML is set on the builder, but an address is loaded only once the view exists. If
  // that load cannot be started, the whole build fails and the view is dropped.
  if (content.kind == PageContent::Kind::Url) {
    if (auto st = view->load_url_with_headers(content.url); !st) return base::fail(st.error());
  }
  return std::move(*view);
}

// The checks run in a fixed order, and each refusal denies the window. A bad address is turned
// away before the limiter is asked, so it does not count against the opener; it is also refused
// without a report.
webview::NewWindowDecision create_popup_tab_webview(PopupOpener& state, const std::string& address,
                                                     const webview::NewWindowFeatures& features) {
  auto factory = state.factory.lock();
  if (!factory) return webview::NewWindowDecision::deny();
  if (!popup_address_allowed(address)) return webview::NewWindowDecision::deny();
  if (!state.limiter->allow(std::chrono::steady_clock::now())) {
    factory->events->popup_blocked(state.opener);
    return webview::NewWindowDecision::deny();
  }
  // With 198 tabs open and 1 pending the sum is 199 and the pop-up is built; with 199 and 1 it is
  // 200 and refused.
  if (factory->pending_popup_count() + factory->open_tabs() >= kMaxOpenTabs) {
    factory->events->too_many_tabs();
    return webview::NewWindowDecision::deny();
  }
  if (!factory->next_tab_id) {
    std::fprintf(stderr, "could not open a popup tab: no tab ids\n");
    return webview::NewWindowDecision::deny();
  }
  // The id is taken before the build because the handlers capture it; a failed build leaves that
  // id unused.
  TabId id = factory->next_tab_id();
  auto view = build_page_webview(factory, id, state.is_private, false, PageContent::blank(), features, false,
                                 state.key_token);
  if (!view) {
    std::fprintf(stderr, "could not open a popup tab: %s\n", view.error().to_string().c_str());
    return webview::NewWindowDecision::deny();
  }
  // The view is queued before the report, so the browser finds it there, and the engine is given
  // the queued view itself, not a second one.
  webview::WebView& kept = factory->add_pending_popup({std::move(*view), id, state.opener, state.is_private});
  factory->events->popups_waiting(factory->instance);
  return webview::NewWindowDecision::use(kept);
}

webview::NewWindowHandler popup_window_handler(std::weak_ptr<PageViewFactory> factory, TabId opener, bool is_private,
                                               std::string key_token) {
  // The state is shared, so copies of the handler use one limiter, while each opener view gets its
  // own.
  auto state = std::make_shared<PopupOpener>(PopupOpener{
      std::move(factory), std::make_shared<RateLimiter>(std::chrono::seconds(10), kPopupsPerTenSeconds), opener,
      is_private, std::move(key_token)});
  return [state](const std::string& address, const webview::NewWindowFeatures& features) {
    return create_popup_tab_webview(*state, address, features);
  };
}

void adopt_pending_popups(PageViewFactory& factory, PageTabHost& host) {
  uint64_t previous = host.current_instance();
  // Returns before the list is taken, so the pop-ups of an instance that cannot be made current
  // stay in the factory.
  if (!host.switch_instance(factory.instance)) return;
  std::vector<PendingPopup> popups = factory.take_pending_popups();
  std::optional<TabId> last;
  for (auto& p : popups) {
    // Counted anew for each entry, since every insertion adds a tab: with 199 open and two
    // waiting, the first becomes a tab and the second is dropped.
    if (host.open_tab_count() >= kMaxOpenTabs) {
      too_many_tabs_notice(host);
      continue;  // the view is dropped with the entry
    }
    // Both ids are copied out before `p` is moved from. `after` names the opener even when it has
    // closed; the host then puts the tab at the end.
    TabId id = p.tab;
    TabId after = p.opener;
    std::optional<TabId> opener = host.tab_exists(p.opener) ? std::optional(p.opener) : std::nullopt;
    host.insert_popup_tab(std::move(p), opener, after);
    last = id;
  }
  // Activated while the pop-up's instance is still current, so this must come before the switch
  // back.
  if (last) host.activate_tab(*last);
  if (previous != factory.instance) host.switch_instance(previous);
}

void popup_blocked_notice(PageTabHost& host, TabId opener) {
  std::optional<std::string> name;
  if (auto address = host.bookmarkable_tab_url(opener)) name = url::normalized_host(*address);
  std::string text = name && !name->empty() ? base::fill_placeholders(base::ui_text("Blocked pop-ups from {0}"), {*name})
                                            : std::string(base::ui_text("Blocked pop-ups from this page"));
  host.post_to_chrome(post_toast(text, kToastInfo));
}

void too_many_tabs_notice(PageTabHost& host) { host.post_to_chrome(post_toast("Too many tabs open", kToastError)); }

}  // namespace quorvel::chrome
