#include "verdict/gate_seam.h"

#include <fmt/format.h>

#include <atomic>

#include "analysis/fusion/host_classes.h"
#include "app/plugin_package.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "chrome/sensitive.h"
#include "url/predicates.h"

namespace quorvel::verdict {

namespace {
std::atomic<int64_t> fallback_delay_ms{kGateFallbackDelay.count()};
}  // namespace

std::chrono::milliseconds gate_fallback_delay() { return std::chrono::milliseconds(fallback_delay_ms.load()); }
void set_gate_fallback_delay(std::chrono::milliseconds delay) { fallback_delay_ms.store(delay.count()); }

std::string_view gate_state_text(uint8_t state) {
  switch (state) {
    case kGateChecking: return "checking";
    case kGateBlocked: return "blocked";
    default: return "open";
  }
}

std::string_view skip_reason_text(uint8_t reason) {
  switch (reason) {
    case kSkipSensitive: return "sensitive";
    case kSkipPassword: return "password";
    case kSkipByYou: return "by_you";
    case kSkipUnreadable: return "unreadable";
    case kSkipChecking: return "checking";
    default: return "";
  }
}

bool streaming_privacy_active(const app::Settings& settings) {
  const auto& plugin = settings.browser_plugin;
  // The cover counts only while streaming privacy is on: installing the package leaves the cover setting on
  // with streaming off, and must not hide every page.
  return plugin && plugin->id == app::kStreamingPluginId && app::is_valid_package(*plugin) &&
         settings.streaming_mode && settings.streaming_cover;
}

void update_page_visibility(GateTabs& tabs) {
  if (!tabs.on_screen()) return;
  auto tab = tabs.shown_tab();
  if (!tab) return;
  auto facts = tabs.shown_facts();
  if (!facts || !facts->has_view) return;
  const GatePage* page = tabs.gate_page(*tab);
  bool gate_open = page != nullptr && page->gate_state == kGateOpen;
  bool error_cover = facts->navigation_error && !facts->error_document;
  bool uncovered = !error_cover && !tabs.chrome_overlay_open() && !streaming_privacy_active(tabs.settings());
  bool could_show = tabs.page_area_usable() && uncovered;
  // A page being checked is the user's own page, held rather than hidden: hidden, the engine would
  // throttle its timers and defer its work, and the scan that is to release the gate would wait. Held, it
  // shows nothing, so it may already run in the page area the chrome's layout foresees.
  bool could_hold = could_show || (tabs.page_area_foreseen() && uncovered);
  // Covered only by the chrome's own overlay (the tour's pop-over, a panel over a still of the page), the
  // page is still the one on screen: held, not hidden, it is scanned and judged as it would be shown,
  // rather than deferred until the overlay goes (and, with a verdict remembered, never judged).
  bool under_overlay = !error_cover && tabs.chrome_overlay_open() && !streaming_privacy_active(tabs.settings()) &&
                       tabs.page_area_usable();
  if (could_hold && page != nullptr && page->gate_state == kGateChecking) tabs.hold_shown_view();
  else if (under_overlay && page != nullptr && page->gate_state != kGateBlocked) tabs.hold_shown_view();
  else tabs.set_shown_view_visible(could_show && gate_open);
}

namespace {

bool is_shown_tab(GateTabs& tabs, GateTabId tab) { return tabs.on_screen() && tabs.shown_tab() == tab; }

// An assistant drives the browser while the user works elsewhere: gates must not take the keyboard.
bool agent_works_behind_user(GateTabs& tabs) {
  return tabs.agent_session_active() && tabs.settings().agent_background && !tabs.app_is_frontmost();
}

}  // namespace

void post_gate_state(GateTabs& tabs, GateTabId tab, uint8_t state) {
  GatePage* page = tabs.gate_page(tab);
  if (page == nullptr || page->gate_state == state) return;
  uint8_t before = page->gate_state;
  page->gate_state = state;
  if (state != kGateBlocked) page->verdict_message.reset();
  tabs.hold_page_actions(tab, state == kGateBlocked);
  // Shown before, the page has run in front of the person: held now, it sends nothing more.
  bool network_held = state == kGateBlocked && (before == kGateOpen || page->network_held);
  if (network_held != page->network_held) {
    page->network_held = network_held;
    tabs.hold_page_network(tab, network_held);
  }
  if (!is_shown_tab(tabs, tab)) return;
  bool focus_to_page = false;
  if (!agent_works_behind_user(tabs)) {
    if (state != kGateOpen && before == kGateOpen) tabs.focus_page(false);
    else if (state == kGateOpen && !page->keyboard_stays_in_chrome &&
             tabs.shown_facts().value_or(GateTabs::ShownFacts{}).has_view)
      focus_to_page = true;
  }
  // Only a held page's own opening leaves the keyboard in the chrome: a gate shown later gives it back.
  if (state != kGateChecking) page->keyboard_stays_in_chrome = false;
  if (state == kGateBlocked) {
    // The blocked gate's message comes from its poster.
    update_page_visibility(tabs);
    return;
  }
  tabs.post_to_chrome(base::json{{"type", "gate"},
                                 {"tab", tab},
                                 {"state", gate_state_text(state)},
                                 {"url", page->document_url}});
  update_page_visibility(tabs);
  // Once shown: a held or hidden view cannot take the keyboard.
  if (focus_to_page) tabs.focus_page(true);
}

namespace {

// The common part of the gate posters: keep the message, block, post it for the shown tab, count (a page
// not judged is not counted).
void post_blocked_gate(GateTabs& tabs, GateTabId tab, base::json message, bool spoof, bool counted = true) {
  GatePage* page = tabs.gate_page(tab);
  if (page == nullptr) return;
  message["url"] = page->document_url;
  post_gate_state(tabs, tab, kGateBlocked);
  page = tabs.gate_page(tab);
  if (page == nullptr) return;
  // A page shown before its verdict (by the fallback) counts as seen and stops scanning while hidden; a
  // judged page blocked now must go on. A page blocked before its document came has nothing to tell.
  if (tabs.has_report(tab)) tabs.hold_page_scans(tab);
  page->verdict_message = message;
  if (is_shown_tab(tabs, tab)) tabs.post_to_chrome(std::move(message));
  if (counted) tabs.count_gated_page(tab, spoof);
  tabs.end_page_fullscreen(tab);
}

}  // namespace

void post_ai_gate(GateTabs& tabs, GateTabId tab, base::json fuse) {
  post_blocked_gate(tabs, tab,
                    base::json{{"type", "gate"}, {"tab", tab}, {"state", "blocked"}, {"kind", "ai"},
                               {"fuse", std::move(fuse)}},
                    false);
}

void post_spoof_gate(GateTabs& tabs, GateTabId tab, std::optional<std::string> brand, std::string label,
                     uint8_t score, std::vector<std::string> reasons) {
  if (reasons.size() > kMaxSpoofReasons) reasons.resize(kMaxSpoofReasons);
  base::json spoof{{"brand", brand ? base::json(*brand) : base::json(nullptr)},
                   {"label", std::move(label)},
                   {"score", score},
                   {"reasons", std::move(reasons)}};
  post_blocked_gate(tabs, tab,
                    base::json{{"type", "gate"}, {"tab", tab}, {"state", "blocked"}, {"kind", "spoof"},
                               {"spoof", std::move(spoof)}},
                    true);
}

void post_unread_gate(GateTabs& tabs, GateTabId tab) {
  post_blocked_gate(tabs, tab, base::json{{"type", "gate"}, {"tab", tab}, {"state", "blocked"}, {"kind", "unread"}}, false,
                    false);
}

bool host_always_shown(GateTabs& tabs, std::string_view host) {
  return is_always_show_host(tabs.site_rule_hosts(), host);
}

bool host_not_scored(GateTabs& tabs, std::string_view host) {
  return is_no_score_host(tabs.site_rule_hosts(), host);
}

bool gate_known_ai_service(GateTabs& tabs, GateTabId tab) {
  auto load = tabs.load_facts(tab);
  if (!load) return false;
  auto host = url::normalized_host(load->url);
  if (!host) return false;
  auto name = analysis::known_ai_service(*host, &chrome::is_sensitive_host);
  if (!name) return false;
  if (!tabs.settings().block_ai || tabs.host_is_exempt(load->url) || host_always_shown(tabs, *host) ||
      host_not_scored(tabs, *host))
    return false;
  if (tabs.host_corrections(*host).ai_built == false) return false;
  post_ai_gate(tabs, tab,
               base::json{{"score", 100},
                          {"verdict", "likely_ai"},
                          {"verdict_label", base::ui_text("Known AI service")},
                          {"sources", {"local domain rule"}},
                          {"evidence", "service"},
                          {"platform", nullptr},
                          {"reasons", {base::fill_placeholders(base::ui_text("{0} is on the local AI-service list"), {*name})}}});
  return true;
}

void set_tab_skip_reason(GateTabs& tabs, GateTabId tab, uint8_t skip_reason) {
  GatePage* page = tabs.gate_page(tab);
  if (page == nullptr) return;
  tabs.drop_report(tab);
  page->skip_reason = skip_reason;
  // A page that is not judged is not held back, unless it is a known AI service, which needs no scan.
  if (!gate_known_ai_service(tabs, tab)) post_gate_state(tabs, tab, kGateOpen);
  tabs.post_scan_skipped(tab);
  tabs.post_tab_state(tab);
}

void set_tab_gate_state(GateTabs& tabs, GateTabId tab, uint8_t skip_reason) {
  set_tab_skip_reason(tabs, tab, skip_reason);
}

void release_tab_gate(GateTabs& tabs, GateTabId tab, const std::function<void(GateTabId)>& rejudge) {
  GatePage* page = tabs.gate_page(tab);
  if (page == nullptr) return;
  if (page->gate_state == kGateBlocked) post_gate_state(tabs, tab, kGateOpen);
  if (tabs.has_report(tab)) {
    if (rejudge) rejudge(tab);
    else tabs.post_tab_state(tab);
  }
}

void fire_gate_fallback(GateTabs& tabs, GateTabId tab, uint64_t nav) {
  auto load = tabs.load_facts(tab);
  const GatePage* page = tabs.gate_page(tab);
  if (!load || page == nullptr || load->nav != nav || page->gate_state != kGateChecking) return;
  // Shown unjudged, such a page could take a password where nothing was read: the person chooses.
  if (unread_part_asks_sign_in(*page) || (page->sign_in_expected && !load->has_report)) return post_unread_gate(tabs, tab);
  post_gate_state(tabs, tab, kGateOpen);
}

void hold_unreadable_page(GateTabs& tabs, GateTabId tab, bool unreadable) {
  GatePage* page = tabs.gate_page(tab);
  if (page == nullptr) return;
  page->unreadable_area = unreadable;
  if (!unreadable || page->gate_state == kGateBlocked) return;
  // A page on screen is taken back only where the unread part sits beside what asks for a sign-in: an
  // empty widget or a page past the walk's reach stays shown, and its verdict alone may hold it.
  if (page->gate_state == kGateOpen && !unread_part_asks_sign_in(*page)) return;
  if (page->gate_state == kGateOpen) post_gate_state(tabs, tab, kGateChecking);
  // Said each time, so the chrome can tell a page held for what cannot be read from one still being read.
  tabs.post_to_chrome(base::json{
      {"type", "gate"}, {"tab", tab}, {"state", "checking"}, {"url", page->document_url}, {"unreadable", true}});
}

bool unread_part_asks_sign_in(const GatePage& page) {
  return page.unreadable_area && (page.secret_field || page.unread_sign_in_words);
}

bool unread_gate_wanted(const GatePage& page, bool sensitive_fields, bool brand_named) {
  return page.unreadable_area && (sensitive_fields || brand_named || page.unread_sign_in_words);
}

void mark_page_unreadable(GateTabs& tabs, GateTabId tab, uint64_t nav) {
  auto load = tabs.load_facts(tab);
  const GatePage* page = tabs.gate_page(tab);
  if (!load || page == nullptr || load->nav != nav || load->has_report || page->skip_reason != kNotSkipped ||
      load->analysing || load->search_state || load->loading || page->gate_state == kGateBlocked)
    return;
  // Part of what the page draws could not be read beside what asks for a sign-in, and nothing judged the
  // rest: the person chooses.
  if (unread_part_asks_sign_in(*page)) return post_unread_gate(tabs, tab);
  if (url::is_http_url(load->url) && !tabs.is_search_page(load->url)) set_tab_skip_reason(tabs, tab, kSkipUnreadable);
}

}  // namespace quorvel::verdict
