// The tabs of one browser instance: the tab table, the strip (pinned then regular tabs) with its groups,
// the recent list and the closed-tab stack, and every operation on them — opening, navigating and closing,
// page loads and the tab messages, per-site zoom, activation and resting. The shell keeps one per instance
// and hands it page-view events; everything runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "tabs/site_zoom.h"
#include "tabs/tab.h"
#include "tabs/tabs_host.h"
#include "verdict/gate_seam.h"

namespace quorvel::tabs {

// Where a new tab goes in the strip.
struct TabPlacement {
  enum Kind : uint8_t { Top = 0, After = 1, At = 2, Pinned = 3 } kind = Top;
  TabId after = 0;
  std::size_t index = 0;
  static TabPlacement top() { return {}; }
  static TabPlacement after_tab(TabId t) { return {After, t, 0}; }
  static TabPlacement at(std::size_t i) { return {At, 0, i}; }
};

enum class OpenDisposition : uint8_t { NewTab = 0, NewBackgroundTab = 1, CurrentTab = 2, NewPrivateTab = 4 };

// The process-wide tab id counter: starts at 1, one fetch-and-add per new tab, never reused.
TabId take_next_tab_id();

inline constexpr std::size_t kMaxIconKeys = 512;
inline constexpr auto kProbeDelay = std::chrono::seconds(5);

// Page-load codes of a page view.
enum LoadCode : uint8_t { kLoadStarted = 0, kLoadCommitted = 1, kLoadFinished = 2, kLoadFailed = 3,
                          kLoadDownload = 5, kLoadCrashed = 6, kLoadOutOfMemory = 7 };

// The title of a page that could not be opened (with U+2019).
inline constexpr std::string_view kPageCouldNotOpen = "Page couldn\u2019t open";

class TabModel : public verdict::GateTabs {
 public:
  explicit TabModel(TabsHost& host) : host_(host) {}
  TabModel(const TabModel&) = delete;
  TabModel& operator=(const TabModel&) = delete;

  TabsHost& host() { return host_; }

  // --- The table and the strip ---------------------------------------------------------------------------
  std::optional<TabId> active_tab;
  std::vector<TabId> pinned_ids;
  std::vector<TabId> regular_ids;
  std::vector<ClosedTab> closed_tabs;
  std::vector<TabGroup> groups;
  std::vector<TabId> recent_ids;
  std::unordered_map<TabId, uint32_t> tab_groups;
  uint32_t last_group_id = 0;
  std::unordered_map<TabId, std::unique_ptr<Tab>> tabs;
  std::set<std::string> icons_sent;
  std::set<std::string, std::less<>> shown_hosts;

  Tab* tab_entry(TabId id);
  std::vector<TabId> ordered_tab_ids() const;
  std::vector<TabId> ids_active_last() const;
  std::vector<TabId> recent_tab_ids() const;
  std::vector<TabId> tabs_in_group(uint32_t group) const;
  std::optional<uint32_t> tab_group_of(TabId tab) const;
  std::vector<TabGroup> groups_in_strip_order() const;
  base::json groups_json() const;
  std::optional<uint32_t> create_group(const std::vector<TabId>& ids, std::string_view name, GroupColor colour,
                                       bool collapsed);
  bool join_group(TabId tab, uint32_t group);
  void normalize_groups();

  // --- Opening, navigating, closing ----------------------------------------------------------------------
  std::optional<TabId> open_tab(TabPlacement placement, bool is_private, std::optional<std::string> url,
                                bool background, NavTransition transition);
  void insert_tab(std::unique_ptr<Tab> tab, TabPlacement placement);
  std::optional<TabId> open_url(const std::string& url, OpenDisposition where, NavTransition transition);
  void open_url_in_new_tab(OpenDisposition where);
  void new_tab_command(bool is_private);
  void load_url_in_tab(TabId tab, const std::string& url, NavTransition transition);
  void go_back(TabId tab);
  void go_forward(TabId tab);
  void reload_tab(TabId tab);
  void pin_tab(TabId tab, bool pin);
  void duplicate_tab(TabId tab);
  void close_tab(TabId tab);
  void remove_tab(TabId tab, bool remember);
  void reopen_closed();
  void focus_active_tab();
  // False while an agent works in the background and neither browser window is the active one: the
  // keyboard stays with whatever application the user is in.
  bool may_take_keyboard();
  // The user typed in or clicked the address field: a held page that opens later leaves the keyboard there.
  void address_engaged();
  void mark_tab_inactive(TabId tab);
  void mark_inactive_if_tab(TabId tab);
  // A link handed over by another launch: a new foreground tab at the top.
  bool open_link(const std::string& link);

  // --- Page loads and tab messages ----------------------------------------------------------------------
  void handle_page_load(TabId tab, const std::string& url, uint8_t code);
  // The web address the tab's document at `url` is judged and shown under: its own for a web page; for a
  // document the page made for itself (a "blob:" address, or an "about:blank" or "about:srcdoc" the browser
  // did not ask for, in a tab whose page, or whose opener's, is a web page), the page of that origin.
  std::string document_address(const Tab& tab, const std::string& url);
  // The page of the tab asked for full screen: the host to name in the notice when it may have it;
  // nothing while its gate is not open, or when it was judged an impersonation or shows a sign-in form.
  std::optional<std::string> page_fullscreen_site(TabId tab);
  // Whether the load of `url` that starts in the tab's view could be held back when its start is handled:
  // only with the AI filter on, for a web page of a known AI service or with a remembered verdict, or on
  // screen before the chrome has reported the page area (`awaits_page_area`; a view in the foreseen area is
  // not laid out at it yet). The response of any other load need not wait for its start to be handled.
  // Reads state only.
  bool load_may_be_held(TabId tab, const std::string& url);
  // A page held on screen for its verdict before the window has a page area (at start-up, until the chrome
  // has laid itself out, where its layout is not foreseen): its view has no size yet.
  bool awaits_page_area(const Tab& tab);
  // A document of at most this many bytes is laid out quickly at any size: it need not wait for the area.
  static constexpr uint64_t kSmallPageBytes = 128 * 1024;
  // Lets the deferred loads go on whose pages no longer wait for the page area.
  void take_deferred_load_starts();
  // The page at `url` could not be opened, or (`end`) its web process ended: the tab shows the error card.
  void on_navigation_event(TabId tab, const std::string& url, PageEnd end = PageEnd::None);
  // The gate's fallback: opens a page still checking, unless its snapshot is being analysed (then it waits
  // one more fallback period, at most kMaxGateFallbackWaits times; `waits` counts those already waited) or
  // its document is still being read (as long as a sign-in page).
  static constexpr int kMaxGateFallbackWaits = 2;
  // A page capturing a sign-in form, or whose document is still being read, is held this many fallback
  // periods at most: shown unjudged it is what a phishing page that makes its scan slow wants.
  static constexpr int kMaxSignInGateWaits = 20;
  void gate_recheck(TabId tab, uint64_t load_gen, int waits = 0);
  // The user chose to see a page whose load a remembered verdict stopped: it loads now. False when the
  // tab's page was not held.
  bool resume_held_load(TabId tab);
  void post_tab_list();
  // The person's words on the site of the tab's judged page (none for a page without a report).
  verdict::HostCorrections site_corrections(const Tab& tab);
  void post_tab_state(TabId tab) override;
  void post_tab_icons(const std::vector<TabId>& ids);
  void post_page_state(TabId tab);
  void post_scan_skipped(TabId tab) override;
  void post_if_current(TabId tab, base::json message);
  void set_tab_title(TabId tab, const std::string& title);
  void set_tab_icon(TabId tab, const std::string& host, const std::string& icon, bool from_cache);
  bool host_is_exempt(const std::string& url) const override;
  // Takes a page snapshot for analysis (its page key computed by the caller).
  void on_page_snapshot(TabId tab, PageSnapshot snapshot, uint64_t page_key);
  // The view's address changed. A new document announces itself with load events; a document that
  // changed its own address (history.pushState, a fragment, back and forward between such entries) shows
  // only here. The page scan is asked, in the browser's world, for the address of the document itself:
  // when that is the view's new address, the tab follows it, and the scan judges the page again there.
  void on_view_address(TabId tab, const std::string& address);
  void follow_page_address(TabId tab, const std::string& address, uint64_t load_gen);
  enum class UrlMatch { Yes, No, Unknown };
  UrlMatch tab_url_is(TabId tab, const std::string& url);
  // Asks the page whether it holds a password, one-time-code or payment-card field; `then` gets true when
  // it holds none. Nothing for an unknown or resting tab.
  void read_page_if_no_secret_fields(TabId tab, std::move_only_function<void(bool)> then);
  std::optional<std::string> bookmarkable_tab_url(TabId tab);
  std::shared_ptr<const analysis::ProvenanceReport> tab_report(TabId tab);
  PageView* active_tab_webview();

  // --- Navigation state and small operations -----------------------------------------------------------
  void post_navigation_state(TabId tab);
  void revert_tab_navigation(TabId tab, const std::string& url);
  void probe_page_protocol(TabId tab, uint64_t load_gen);
  // Marks a page "unreadable" when nothing was learnt of it for that load generation.
  void mark_search_page(TabId tab, uint64_t load_gen);

  // --- Zoom ---------------------------------------------------------------------------------------------
  void set_tab_zoom(TabId tab, double level);
  void zoom_step_command(ZoomOp op);
  void apply_site_zoom(TabId tab, const std::string& url);
  void apply_stored_site_zoom(TabId tab, const std::string& host,
                              base::Result<std::optional<double>> stored);

  // --- Activation and resting ---------------------------------------------------------------------------
  void activate_tab(TabId tab);
  bool open_that_tab(TabId tab);
  void arm_tab_timer(TabId tab, std::optional<Instant> stamp, std::chrono::nanoseconds delay,
                     void (TabModel::*callback)(TabId));
  // A fresh pair of timers for an inactive tab (its timer epoch grows even when none is armed): the
  // inactivity check and the rest step, counted from the time it became inactive; during an agent session
  // only the check, 300 s from now. resting.cpp holds the delays per performance mode.
  void arm_rest_timers(TabId tab);
  void schedule_rest_timers(TabId tab) { arm_rest_timers(tab); }
  void rest_timer_fired(TabId tab);
  void early_inactivity_check(TabId tab);
  void rest_tab(TabId tab, bool automatic);
  void rest_all_inactive();
  // A new-tab page the user has left rests at once (its web process goes) unless something was typed in
  // it; it is made again when its tab wakes.
  void rest_left_new_tab_page(TabId tab);
  bool tab_is_private(TabId tab) const;

  // What the busy check hands back, and the decision it leads to.
  struct RestRequest {
    TabId tab = 0;
    std::optional<Instant> rest_clock;
    uint64_t rest_epoch = 0;
    uint64_t load_gen = 0;
    bool automatic = false;
    bool page_idle = false;
  };
  void finish_rest_tab(const RestRequest& request);

  // --- Gate seam ----------------------------------------------------------------------------------------
  bool on_screen() override { return host_.instance_visible(); }
  std::optional<verdict::GateTabId> shown_tab() override { return active_tab; }
  verdict::GatePage* gate_page(verdict::GateTabId tab) override;
  void end_page_fullscreen(verdict::GateTabId tab) override;
  void hold_page_network(verdict::GateTabId tab, bool held) override;
  void post_to_chrome(base::json message) override { host_.post_to_chrome(std::move(message)); }
  std::optional<ShownFacts> shown_facts() override;
  bool page_area_usable() override;
  bool page_area_foreseen() override;
  // The area page views are laid out in: the page area the chrome reported, else the foreseen one.
  std::optional<PageRect> view_area();
  bool chrome_overlay_open() override { return host_.chrome_overlay_open(); }
  void set_shown_view_visible(bool visible) override;
  void hold_shown_view() override;
  void focus_page(bool to_page) override;
  bool has_report(verdict::GateTabId tab) override;
  void drop_report(verdict::GateTabId tab) override;
  std::optional<std::string> tab_host(verdict::GateTabId tab) override;
  bool tab_private(verdict::GateTabId tab) override { return tab_is_private(tab); }
  const verdict::SiteRuleHosts& site_rule_hosts() override { return host_.site_rule_hosts(); }
  void post_site_state(verdict::GateTabId tab) override { host_.post_site_state(tab); }
  const app::Settings& settings() override { return host_.settings(); }
  verdict::HostCorrections host_corrections(std::string_view host) override { return host_.host_corrections(host); }
  bool agent_session_active() override { return host_.agent_session_active(); }
  bool app_is_frontmost() override { return host_.app_is_frontmost(); }
  std::optional<LoadFacts> load_facts(verdict::GateTabId tab) override;
  bool is_search_page(const std::string& url) override { return host_.is_search_page(url); }
  void count_gated_page(verdict::GateTabId tab, bool spoof) override { host_.count_gated_page(tab, spoof); }
  void exempt_host(std::string host) override { shown_hosts.insert(std::move(host)); }
  void hold_page_scans(verdict::GateTabId tab) override;
  void hold_page_actions(verdict::GateTabId tab, bool held) override;

 private:
  void load_start(Tab& tab, const std::string& url, bool web_page, const std::string& effective);
  void load_finish(Tab& tab, bool web_page, const std::string& effective);
  void hold_load(TabId tab);
  std::optional<TabId> choose_next_active(const Tab& closing) const;
  void store_tab_count() { host_.store_tab_count(tabs.size()); }
  void check_unsaved_form_then_rest(Tab& tab, bool automatic);

  TabsHost& host_;
};

// The busy check evaluated in a page before it rests: a self-contained expression giving "busy" or "idle".
extern const std::string_view kBusyCheckScript;
// The busy check's answer as JSON text: idle exactly when it is "idle" after trimming white space and
// double quotes at both ends.
bool busy_check_says_idle(std::string_view json_text);

}  // namespace quorvel::tabs
