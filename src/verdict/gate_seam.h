// The gate and page-visibility seam that tabs call: the gate state of a page and its chrome message, which
// page view the window shows, the page's site-rule state. The tab model implements GateTabs; verdict
// presentation fills in more behind these same calls. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "base/json.h"
#include "verdict/correction_index.h"
#include "verdict/site_verdict.h"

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

// An impersonation gate shows at most this many reasons.
inline constexpr std::size_t kMaxSpoofReasons = 3;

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
  // The user went back to the address field while this page was held: its opening leaves the keyboard there.
  bool keyboard_stays_in_chrome = false;
  // The page draws what the browser cannot read (a closed shadow root no script of ours was given), which
  // may ask for anything. It is judged on the rest: shown when nothing read asks for a sign-in, otherwise
  // held as not judged until the person chooses.
  bool unreadable_area = false;
  // What was read of such a page names signing in (its title, headings, labels or buttons).
  bool unread_sign_in_words = false;
  // The page's network is held: it was blocked after it had been shown.
  bool network_held = false;
  // The page said it draws a sign-in field and is capturing it: a checking gate waits longer for its
  // verdict, and never opens on it unjudged.
  bool sign_in_expected = false;
  // The page drew a field for a secret (a password, a one-time code, card details).
  bool secret_field = false;
  // Such a field was inside, or drawn over, the element the page put in full screen (which lets it draw
  // over everything): full screen is ended, and refused until another page loads.
  bool fullscreen_over_field = false;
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
  // No page area is reported yet, but the chrome's layout gives one, and the view is sized to it: a page
  // held for its verdict can run there, while nothing is shown before the chrome reports.
  virtual bool page_area_foreseen() { return false; }
  virtual bool chrome_overlay_open() = 0;
  // Shows or hides the active tab's page view.
  virtual void set_shown_view_visible(bool visible) = 0;
  // Holds the active tab's page view: not drawn, yet running as the page on screen (see PageView::hold).
  virtual void hold_shown_view() { set_shown_view_visible(false); }
  // Keyboard focus: to the page view (true) or away from it to the chrome (false).
  virtual void focus_page(bool to_page) = 0;
  virtual bool has_report(GateTabId tab) = 0;
  virtual void drop_report(GateTabId tab) = 0;
  virtual void post_tab_state(GateTabId tab) = 0;
  virtual void post_scan_skipped(GateTabId tab) = 0;
  virtual std::optional<std::string> tab_host(GateTabId tab) = 0;
  virtual bool tab_private(GateTabId tab) = 0;
  // The instance's site rules, and the posting of the tab's site-rule state (the "site" message).
  virtual const SiteRuleHosts& site_rule_hosts() = 0;
  virtual void post_site_state(GateTabId tab) = 0;

  // ---- what the gate decisions read ----
  virtual const app::Settings& settings() = 0;
  // The user's corrections for a normalised host; all absent for an unknown host.
  virtual HostCorrections host_corrections(std::string_view host) = 0;
  // The page's host is exempt for this instance ("see anyway").
  virtual bool host_is_exempt(const std::string& url) const = 0;
  // Focus is left alone while an assistant drives the browser behind the user's back.
  virtual bool agent_session_active() = 0;
  // The main window or the detached sidebar window is the active window of the desktop.
  virtual bool app_is_frontmost() = 0;
  // The facts of a tab's load that the late checks compare against.
  struct LoadFacts {
    uint64_t nav = 0;
    std::string url;  // the current address
    bool loading = false;
    bool has_report = false;
    bool analysing = false;     // a snapshot of the page is with the scan workers
    bool search_state = false;  // the page is handled as a search-results page
  };
  virtual std::optional<LoadFacts> load_facts(GateTabId tab) = 0;
  virtual bool is_search_page(const std::string& url) = 0;
  // Exempts a normalised host from every gate for the life of the instance ("see anyway").
  virtual void exempt_host(std::string host) = 0;
  // Counts today's gated page of the tab; the counter keeps it to once per navigation and never counts
  // private tabs.
  virtual void count_gated_page(GateTabId, bool /*spoof*/) {}
  // Tells the tab's judged document that the gate holds it: hidden behind the gate it is still the user's
  // own page, so it keeps sending its changes to be judged.
  virtual void hold_page_scans(GateTabId) {}
  // While the tab's gate blocks its page, the page leaves it by nothing of its own: its navigations,
  // new windows and downloads are refused.
  virtual void hold_page_actions(GateTabId, bool /*held*/) {}
  // A page blocked after it was shown sends nothing more (no beacons, fetches, pictures) while held; its
  // network goes on when the gate opens.
  virtual void hold_page_network(GateTabId, bool /*held*/) {}
  // The tab's page now shows a sign-in field or a graver verdict than when it went full screen: if it is
  // the page on screen, its own full screen ends.
  virtual void end_page_fullscreen(GateTabId) {}
};

// Shows the active page view only while the page area is usable, no gate holds it, no error overlay covers
// it and no chrome overlay or streaming cover is up; hides it otherwise. Nothing unless on screen.
void update_page_visibility(GateTabs& tabs);
// Stores a new gate state and tells the chrome (open and checking; the blocked gate is posted by its
// caller); keyboard focus follows the gate for the shown tab.
void post_gate_state(GateTabs& tabs, GateTabId tab, uint8_t state);
// Marks a page as not scanned: drops its report, stores the reason, opens its gate unless it is a known AI
// service, and posts "skipped" and the tab.
void set_tab_skip_reason(GateTabs& tabs, GateTabId tab, uint8_t skip_reason);
// The same, under the tab model's older name.
void set_tab_gate_state(GateTabs& tabs, GateTabId tab, uint8_t skip_reason);
// A blocked page is opened; a page with a report is judged again by `rejudge` (the tab verdict's refresh),
// which blocks it again unless a correction, an exemption or a site rule changed.
void release_tab_gate(GateTabs& tabs, GateTabId tab, const std::function<void(GateTabId)>& rejudge = {});
// With a valid streaming-privacy browser plugin, streaming on and the cover on, the page views stay hidden.
bool streaming_privacy_active(const app::Settings& settings);
// The rules are loaded per instance at start; this posts the page's {"type":"site"} message.
inline void load_site_rules(GateTabs& tabs, GateTabId tab) { tabs.post_site_state(tab); }

// Whether `host` (normalised) carries the "always_show" or the "no_score" rule.
bool host_always_shown(GateTabs& tabs, std::string_view host);
bool host_not_scored(GateTabs& tabs, std::string_view host);

// Holds the page back as AI-built with `fuse` (the verdict object shown in the gate): the message is kept
// as the tab's gate message, the gate is blocked, the chrome is told when the tab is on screen, and the
// page is counted for today.
void post_ai_gate(GateTabs& tabs, GateTabId tab, base::json fuse);
// Holds the page back as an impersonation of `brand` (null when unnamed).
void post_spoof_gate(GateTabs& tabs, GateTabId tab, std::optional<std::string> brand, std::string label,
                     uint8_t score, std::vector<std::string> reasons);
// Holds the page back as not judged: part of what it draws could not be read (or its sign-in field never
// got a verdict in time), and it may ask for a sign-in there. See anyway opens it.
void post_unread_gate(GateTabs& tabs, GateTabId tab);
// The gate of known AI services, which needs no scan: true when it held the page back.
bool gate_known_ai_service(GateTabs& tabs, GateTabId tab);

// The 1.5-second fallback after a page started loading: a page still checking for navigation `nav` is
// shown, unless it draws what cannot be read beside what asks for a sign-in, or a sign-in field with no
// verdict yet: that one is held as not judged (post_unread_gate). A verdict in time, a new navigation or a closed tab leave it nothing to do.
inline constexpr auto kGateFallbackDelay = std::chrono::milliseconds(1500);
// The delay the browser arms: kGateFallbackDelay, unless a test build set another before the browser started
// (so a test of what happens before the fallback does not race a busy machine's clock).
std::chrono::milliseconds gate_fallback_delay();
void set_gate_fallback_delay(std::chrono::milliseconds delay);
void fire_gate_fallback(GateTabs& tabs, GateTabId tab, uint64_t nav);
// Five seconds after the protocol probe of navigation `nav`: a web page (not a search-results page) that
// got no analysis, no skip reason and no search state and is neither blocked nor held for an unreadable
// area is marked "unreadable".
void mark_page_unreadable(GateTabs& tabs, GateTabId tab, uint64_t nav);
// The tab's page draws what the browser cannot read (`unreadable`): a page not yet shown, or one shown whose
// unread part sits beside what asks for a sign-in, is held behind the checking gate (a blocked page stays
// blocked) until its verdict, which holds it as not judged when what was read asks
// for a sign-in (unread_gate_wanted); a later snapshot that reads it all lets it be judged whole.
void hold_unreadable_page(GateTabs& tabs, GateTabId tab, bool unreadable);
// Whether a page judged on what could be read is held as not judged: part of it was not read and the rest
// asks for a sign-in (a sensitive field, a brand named, sign-in words).
bool unread_gate_wanted(const GatePage& page, bool sensitive_fields, bool brand_named);
// Whether what the page said of itself puts a sensitive field or sign-in words beside its unread part:
// only such a page is held as not judged before its verdict, or taken back from the screen for it.
bool unread_part_asks_sign_in(const GatePage& page);


}  // namespace quorvel::verdict
