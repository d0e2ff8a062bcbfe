// One tab and the per-page state it carries, with the small operations that move a page into its backup,
// put it back and drop it. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/report/provenance_report.h"
#include "base/json.h"
#include "chrome/rate_limiter.h"
#include "tabs/page_view.h"
#include "verdict/presentation_host.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::tabs {

using TabId = uint64_t;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxTabs = 200;
inline constexpr std::size_t kMaxGroups = 50;
inline constexpr std::size_t kMaxClosedTabs = 25;
inline constexpr std::size_t kMaxOriginRecords = 8;
inline constexpr std::size_t kMaxGroupNameChars = 60;
inline constexpr std::size_t kMaxOpenUrlBytes = 2048;

// How a navigation was started; 0 to 4 are recorded in history, and a page opened from a saved project
// workspace is recorded as a followed link.
enum class NavTransition : uint8_t { Typed = 0, Link = 1, Bookmark = 2, History = 3, Link2 = 4, Restored = 5,
                                     Reload = 6, None = 7, Workspace = 8 };

// How a tab's page ended without a failed navigation: its web process crashed or was killed, or was ended at
// its memory limit.
enum class PageEnd : uint8_t { None = 0, Crashed, OutOfMemory };
// "crashed" or "memory" as the chrome's messages name an end; null for none.
base::json page_end_text(PageEnd end);

enum class GroupColor : uint8_t { Grey = 0, Blue, Red, Yellow, Green, Pink, Purple, Cyan, Orange, Unset };

struct TabGroup {
  std::string name;
  uint32_t id = 0;
  bool collapsed = false;
  GroupColor colour = GroupColor::Grey;
};

struct ClosedTab {
  std::string url;
  std::string title;
  std::size_t position = 0;
};

struct OriginRecord {
  std::string origin;
  std::vector<std::pair<std::string, std::string>> pairs;
  friend bool operator==(const OriginRecord&, const OriginRecord&) = default;
};
// Puts the record first, removing the earlier record of its origin, and keeps at most kMaxOriginRecords.
void remember_origin_record(std::vector<OriginRecord>& list, OriginRecord record);

// Everything that belongs to the page currently shown; reset whenever that page goes away. Its gate and
// verdict fields are the ones page judging fills in.
struct PageState : verdict::PageVerdict {
  std::optional<uint64_t> pending_snapshot_key;
  // The page said its first snapshot is on its way (it is being captured, sent or decoded) and none has
  // reached the scan yet.
  bool snapshot_expected = false;
  // An agent's read found a secret field in this document: it stays a sign-in page for agents until the tab
  // loads another, whatever later scans reset meanwhile.
  bool agent_found_secret_field = false;
  std::optional<base::json> serp;  // present while the page is handled as a search-results page
  uint64_t check_value_a = 0, check_value_b = 0;  // kept by the automatic checks of verdict presentation
  bool check_flag = false;
  uint64_t scan_token = 0;
  uint64_t load_gen = 0;
  uint64_t read_counted_load_id = 0;
  uint64_t counted_page_sequence = 0;
  uint64_t results_counted_marker = 0;
  uint32_t results_counted = 0;
  bool manual_rescan = false;
  // The card of the verdict remembered for this page at its load start, shown until its report comes.
  std::optional<base::json> remembered_card;
  // The address whose load was stopped because a remembered verdict held it back; loaded when the user
  // chooses to see the page anyway.
  std::optional<std::string> held_url;
  // The search-results state and image checks of the page (fresh with every page).
  verdict::TabPresentation presentation;
};

struct PageBackup {
  std::string url;
  std::string title;
  std::optional<std::string> icon;
  double zoom = 1.0;
  PageState page;
  std::vector<OriginRecord> origin_records;
};

struct Tab {
  Tab(TabId id, bool is_private);

  TabId id;
  std::optional<TabId> opener;
  // The tab on screen when the user opened this one by a new-tab command: closing it goes back there. Not a
  // web opener (no window.opener, no shared document).
  std::optional<TabId> opened_from;
  bool is_private = false;
  bool pinned = false;
  std::optional<std::string> pin_url;
  std::unique_ptr<PageView> webview;
  // Its new-tab page rested when the user left it: closing a tab may wake it as if it were still awake.
  bool new_tab_page_rested = false;
  // The view was made for the new-tab page (kNewTabPageBuilt) and has committed only that page
  // (kNewTabPageShown); any later document in it (a script's about:blank, a reload) ends the mark.
  enum NewTabPageMark : uint8_t { kNotNewTabPage, kNewTabPageBuilt, kNewTabPageShown };
  NewTabPageMark new_tab_page = kNotNewTabPage;
  std::string url;
  std::string title;
  std::optional<std::string> icon;
  double zoom = 1.0;
  std::string last_good_url;
  // The start page was put over a web page in this view: the engine keeps no history entry for it, so the
  // view's current entry is still that page, which is where Back goes. Ends with the next web page.
  bool start_page_over_page = false;
  bool loading = false;
  bool document_ready = false;
  bool committed = false;
  bool navigation_pending = false;
  // The view's response waits for the page area: the page is to be parsed in a view that has its size.
  bool load_start_deferred = false;
  std::optional<std::string> navigation_error;
  // Why the page at `navigation_error` is not shown, when it was not its navigation that failed: its web
  // process ended. Read only while `navigation_error` is set.
  PageEnd page_end = PageEnd::None;
  bool error_document = false;
  std::optional<std::string> pending_url;
  NavTransition pending_transition = NavTransition::None;
  uint64_t nav_count = 0;
  // What agents count (both only grow): navigations that reached the tab (committed, failed, or a page that
  // changed its own address), and page loads that finished. A navigation that became a download is neither.
  uint64_t navigation_count = 0;
  uint64_t load_count = 0;
  std::optional<std::string> no_page_url;
  bool sent_can_back = false, sent_can_forward = false;
  std::optional<std::string> last_sent_text;
  std::optional<Instant> rest_clock;
  uint64_t rest_epoch = 0;
  chrome::RateLimiter shortcut_limiter;
  bool user_adopted = false;
  // The agent task connection that opened the tab, when an agent did; task clean-up closes only its own.
  std::optional<std::string> task_connection;
  std::optional<std::string> continuity_id;
  std::vector<OriginRecord> origin_records;
  PageState page;
  std::optional<PageBackup> backup;
  // A load start has been seen since the browser asked for `pending_url`: until then a finish belongs to
  // the page that was shown before.
  bool load_started_since_request = true;
  // The load began with no address of its own and is judged as its opener's blank page until it commits:
  // a window.open tab's first load starts so, before the engine tells the address asked for.
  bool load_started_as_blank = false;

  void reset_for_navigation();
  // Puts the backup back under the load generation `token`; false when there is none.
  bool restore_previous_page(uint64_t token);
  void clear_page_state();
  bool is_plain_web_page() const;
  // Shows the browser's own new-tab page and nothing else: the page is made again when the tab wakes.
  bool shows_new_tab_page() const;
  // Has a page view, or only a rested new-tab page, which costs nothing to make again.
  bool awake_or_new_tab_page() const { return webview != nullptr || new_tab_page_rested; }
};

}  // namespace quorvel::tabs
