// The gate and page-visibility seam that tabs call: the gate state of a page and its chrome message, which
// page view the window shows, the page's site-rule state. The tab model implements GateTabs; verdict
// presentation fills in more behind these same calls. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::verdict {

using GateTabId = uint64_t;

inline constexpr uint8_t kGateOpen = 0;
inline constexpr uint8_t kGateChecking = 1;
inline constexpr uint8_t kGateBlocked = 2;

inline constexpr uint8_t kSkipSensitive = 0;
inline constexpr uint8_t kSkipPassword = 1;
inline constexpr uint8_t kSkipByYou = 2;
inline constexpr uint8_t kSkipUnreadable = 3;
inline constexpr uint8_t kNotSkipped = 4;
inline constexpr uint8_t kSkipChecking = 5;

// "open", "checking", "blocked".
std::string_view gate_state_text(uint8_t state);
// "sensitive", "password", "by_you", "unreadable", "checking"; empty for 4 (not skipped).
std::string_view skip_reason_text(uint8_t reason);

// The fields of a tab's page state that the gate reads and writes.
struct GatePage {
  uint8_t gate_state = kGateOpen;
  uint8_t skip_reason = kNotSkipped;
  std::optional<base::json> verdict_message;
  std::string document_url;
};

// What the gate needs of the current instance's tabs.
class GateTabs {
 public:
  virtual ~GateTabs() = default;
  // The current instance is the one the window shows.
  virtual bool on_screen() = 0;
  virtual std::optional<GateTabId> shown_tab() = 0;
  // The tab's page fields; null for an unknown tab.
  virtual GatePage* gate_page(GateTabId tab) = 0;
  virtual void post_to_chrome(base::json message) = 0;
  // Facts of the active tab that decide whether its page view is shown.
  struct ShownFacts {
    bool has_view = false;
    bool navigation_error = false;
    bool error_document = false;
  };
  virtual std::optional<ShownFacts> shown_facts() = 0;
  virtual bool page_area_usable() = 0;
  virtual bool chrome_overlay_open() = 0;
  virtual bool streaming_cover() { return false; }
  // Shows or hides the active tab's page view.
  virtual void set_shown_view_visible(bool visible) = 0;
  // Keyboard focus: to the page view (true) or away from it to the chrome (false).
  virtual void focus_page(bool to_page) = 0;
  virtual bool has_report(GateTabId tab) = 0;
  virtual void drop_report(GateTabId tab) = 0;
  virtual void post_tab_state(GateTabId tab) = 0;
  virtual void post_scan_skipped(GateTabId tab) = 0;
  virtual std::optional<std::string> tab_host(GateTabId tab) = 0;
  virtual bool tab_private(GateTabId tab) = 0;
  // Posts the tab's site-rule state (the "site" message) from the instance's site rules.
  virtual void post_site_state(GateTabId tab) = 0;
};

// Shows the active page view only while the page area is usable, no gate holds it, no error overlay covers
// it and no chrome overlay or streaming cover is up; hides it otherwise. Nothing unless on screen.
void update_page_visibility(GateTabs& tabs);
// Stores a new gate state and tells the chrome (open and checking; the blocked gate is posted by its
// caller); keyboard focus follows the gate for the shown tab.
void post_gate_state(GateTabs& tabs, GateTabId tab, uint8_t state);
// Drops the page's report, stores the skip reason, lets the page be shown and posts "skipped" and the tab.
void set_tab_gate_state(GateTabs& tabs, GateTabId tab, uint8_t skip_reason);
// A blocked page is opened; a page with a report has its verdict published again (by verdict presentation).
void release_tab_gate(GateTabs& tabs, GateTabId tab);
// The rules are loaded per instance at start; this posts the page's {"type":"site"} message.
inline void load_site_rules(GateTabs& tabs, GateTabId tab) { tabs.post_site_state(tab); }

}  // namespace quorvel::verdict
