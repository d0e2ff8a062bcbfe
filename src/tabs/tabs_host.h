// What the tab model needs from the browser around it: the chrome queue, the shared sequence counter, the
// page-view factory, settings, the profile database, timers and tasks, and a few neighbours. The shell
// implements it per instance; tests implement it with fakes. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "base/error.h"
#include "base/json.h"
#include "store/corrections.h"
#include "verdict/correction_index.h"
#include "tabs/page_view.h"
#include "tabs/tab.h"
#include "verdict/page_report.h"
#include "verdict/site_verdict.h"

namespace quorvel::tabs {

class TabModel;

// A page's snapshot as its scan script sent it, decoded.
using PageSnapshot = verdict::PageSnapshot;
using FramedDocument = verdict::FramedDocument;

// Everything the page-view factory needs to build one tab's view.
struct PageViewRequest {
  TabId tab = 0;
  bool is_private = false;
  bool background = false;
  std::optional<std::string> url;  // none: the new-tab page
  double zoom = 1.0;
  std::optional<PageRect> bounds;
};

// A main-thread continuation that receives the tab model of the instance that is current when it runs.
using ModelTask = std::move_only_function<void(TabModel&)>;

class TabsHost {
 public:
  virtual ~TabsHost() = default;

  virtual void post_to_chrome(base::json message) = 0;
  // The same for a message already written as compact JSON text, whose "type" is `type`.
  virtual void post_text_to_chrome(std::string_view type, std::string text) {
    (void)type;
    post_to_chrome(base::json::parse(text));
  }
  // The next value of the shared counter behind load generations, scan tokens and timer keys.
  virtual uint64_t next_sequence() = 0;
  // The current instance is the one the window shows.
  virtual bool instance_visible() = 0;
  virtual bool headless() = 0;
  virtual const app::Settings& settings() = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;

  // A page's own full screen ends (the browser's own, chosen by the user, stays): the page now asks for
  // more than it did when it was let in.
  virtual void leave_page_fullscreen() {}

  virtual base::Result<std::unique_ptr<PageView>> build_page_view(const PageViewRequest& request) = 0;
  virtual std::string render_new_tab_page(bool is_private) = 0;
  // The shared ephemeral session of the instance's private tabs is let go; the next private tab starts
  // with empty website data.
  virtual void release_private_session() = 0;
  // The number of tabs, for the factory's refusal of page-opened windows at the limit.
  virtual void store_tab_count(std::size_t count) = 0;
  virtual std::optional<PageRect> page_area() = 0;
  // Before the chrome has reported the page area: the area its layout will give the window now, where
  // that is known (page views are sized to it so that a page is laid out once, in place).
  virtual std::optional<PageRect> foreseen_page_area() { return std::nullopt; }
  virtual bool chrome_overlay_open() = 0;

  // History (through the library's recorder, which applies the private flag and history settings).
  virtual void record_visit(TabId tab, const std::string& url, NavTransition transition, bool is_private) = 0;
  // Site zoom rows; false when there is no database.
  virtual bool store_site_zoom(std::string host, double level) = 0;
  virtual bool read_site_zoom(std::string host,
                              std::move_only_function<void(TabModel&, base::Result<std::optional<double>>)> done) = 0;
  // Stores a page's text for content search (the page-text table); false without a database.
  virtual bool store_page_text(std::string url, std::string text) = 0;
  // Hands an accepted snapshot to the scan pool with the response headers kept for its origin and its
  // scan token; false when no worker took it and only a ticket {tab, load_gen} was queued. The snapshot is
  // moved into the job: a big page's HTML is never held twice.
  virtual bool hand_to_scan_pool(TabId tab, PageSnapshot snapshot,
                                 std::vector<std::pair<std::string, std::string>> headers, uint64_t token,
                                 uint64_t load_gen) = 0;
  // Stores a page icon for its host (the favicons table); false without a database.
  virtual bool store_favicon(std::string host, std::string data_url) = 0;
  // Reads the stored icon of a host (lower-cased) and hands it to `done` on the main thread; false without
  // a database (the default, tabs/page_favicon.cpp).
  virtual bool read_favicon(std::string host,
                            std::move_only_function<void(TabModel&, base::Result<std::optional<std::string>>)> done);
  // The instance's site rules, and the posting of a tab's "site" message from them.
  virtual const verdict::SiteRuleHosts& site_rule_hosts() = 0;
  virtual void post_site_state(TabId tab) = 0;

  // Runs `task` after `delay` in this instance; the model checks its own conditions when it fires.
  virtual void arm_timer(std::chrono::nanoseconds delay, ModelTask task) = 0;
  // Runs `task` soon on the main thread, in this instance.
  virtual void post_task(ModelTask task) = 0;

  virtual bool agent_session_active() = 0;
  // Whether an assistant works in `tab` now: it is the agent's tab, or a control request runs on it. Such a
  // tab stays awake; the other tabs of an agent session rest as any others do.
  virtual bool agent_works_in_tab(TabId tab) = 0;
  virtual bool download_in_progress() = 0;
  virtual void schedule_session_save() = 0;
  virtual void update_window_title() = 0;
  virtual void focus_chrome_address() = 0;
  virtual void focus_chrome() = 0;
  // Whether keys were pressed in the chrome since its last Enter or click: the page a typed address opens
  // then leaves the keyboard where the person went on typing.
  virtual bool chrome_typed_on() { return false; }
  // A tab is being closed: the agent forgets it as its tab.
  virtual void tab_closing_for_agent(TabId) {}
  // Per-tab state of neighbours that goes with a closed tab: find-in-page, scan records, emulation.
  virtual void forget_tab(TabId tab) = 0;
  virtual void forget_find_state(TabId tab) = 0;
  // An activated tab takes the user agent of the device being emulated, if any.
  virtual void apply_emulation_to_tab(TabId) {}
  // Background work for the tab's previous page stops publishing.
  virtual void cancel_tab_jobs(TabId tab) = 0;
  // Whether the address is a search-results page (verdict presentation recognises them).
  virtual bool is_search_page(const std::string& url) = 0;
  virtual void startup_trace_mark(std::string_view step) = 0;
  // The user's verdict corrections for a normalised host; all absent for an unknown one.
  virtual verdict::HostCorrections host_corrections(std::string_view) { return {}; }
  // The instance's run-long verdict memory; null when there is none.
  virtual const verdict::VerdictMemory* verdict_memory() { return nullptr; }
  // The main window or the detached sidebar window is the desktop's active window.
  virtual bool app_is_frontmost() { return true; }
  // Counts the tab's page among today's gated pages (AI-built, or impersonations when `spoof`).
  virtual void count_gated_page(TabId, bool /*spoof*/) {}
  // Shows the day's counts in the tab's new-tab page ("today" panel).
  virtual void post_today_stats(TabId) {}
  // The tab's page has finished loading: the page scripts of the personal settings run in it.
  virtual void page_finished(TabId) {}
  // Starts the automatic local-model check of the tab's page (again).
  virtual void schedule_local_model_check(TabId) {}
  // The tab's "report" message as verdict presentation builds it; none without a report.
  virtual std::optional<base::json> page_report_message(TabId) { return std::nullopt; }
  // The tab's "serp" message of its search-result labels; none without search results.
  virtual std::optional<base::json> page_serp_message(TabId) { return std::nullopt; }
};

}  // namespace quorvel::tabs
