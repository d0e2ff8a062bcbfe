// The one entry for decoded page messages of a tab: each of the eleven kinds goes to its owner, and the small
// kinds (a ready document, a snapshot or a skipped one, a video channel to allow, a shortcut, a page closing
// itself) are handled here. A message is trusted only once it has been checked against the tab's current
// page; one that fails a check is dropped without a reply or a log line. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/settings.h"
#include "base/json.h"
#include "verdict/page_report.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::verdict {

inline constexpr std::size_t kMaxAllowedChannels = 500;

// What the handler reads of a tab beyond TabFacts.
struct PageMessageTab {
  std::optional<std::string> view_url;  // the web view's address; none without a view or when unreadable
  std::string verdict_url;              // the address of the page the verdict belongs to
  bool has_opener = false;
};

// The owners of the kinds this handler passes on whole, and what the small kinds need of the browser.
class PageMessageHost {
 public:
  virtual ~PageMessageHost() = default;
  virtual std::optional<PageMessageTab> message_tab(TabId tab) const = 0;
  virtual bool agent_session_active() const = 0;
  // The current instance's settings, changed in place and then committed with the copy from before.
  virtual app::Settings& app_settings() = 0;
  virtual void commit_settings(const app::Settings& before) = 0;
  // `snapshot_follows`: the page is sending its first snapshot unasked, so one is on its way.
  virtual void mark_document_ready(TabId tab, bool snapshot_follows) = 0;
  // The page is capturing a sign-in form: its gate, while checking, waits for that verdict longer.
  virtual void mark_sign_in_expected(TabId) {}
  virtual void post_navigation_state(TabId tab) = 0;
  // Delivers `message` only when the tab is the active tab of the instance on screen.
  virtual void post_if_current(TabId tab, base::json message) = 0;

  virtual void highlight(TabId tab, Highlight message) = 0;
  virtual void serp(TabId tab, SerpMessage message) = 0;
  virtual void serp_show(TabId tab, std::string host) = 0;
  virtual void local_media(TabId tab, LocalMedia message) = 0;
  virtual void favicon(TabId tab, std::string href) = 0;
};

// `content_key`: the snapshot's key when the caller already has it (computed here otherwise).
void handle_page_message(TabVerdictState& state, PageMessageHost& host, TabId tab, PageReport message,
                         std::optional<uint64_t> content_key);

// The name tabs know the same entry by.
inline void handle_page_loaded(TabVerdictState& state, PageMessageHost& host, TabId tab, PageReport message,
                               std::optional<uint64_t> content_key) {
  handle_page_message(state, host, tab, std::move(message), content_key);
}

// Whether the core should ask the tab's page for a snapshot now: none taken yet, not skipped, and the page
// waits behind its gate, or an agent session runs and the tab is not private.
bool page_scan_wanted(const TabFacts& tab, bool agent_session_active);
// Asks the tab's page for a snapshot at once, through the scan script's global in the run's namespace.
void start_page_scan(TabVerdictState& state, TabId tab);
// The script start_page_scan evaluates, in namespace `ns`.
std::string start_page_scan_script(std::string_view ns);

}  // namespace quorvel::verdict
