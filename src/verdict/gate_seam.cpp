#include "verdict/gate_seam.h"

namespace quorvel::verdict {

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

void update_page_visibility(GateTabs& tabs) {
  if (!tabs.on_screen()) return;
  auto tab = tabs.shown_tab();
  if (!tab) return;
  auto facts = tabs.shown_facts();
  if (!facts || !facts->has_view) return;
  const GatePage* page = tabs.gate_page(*tab);
  bool held = page != nullptr && page->gate_state != kGateOpen;
  bool error_overlay = facts->navigation_error && !facts->error_document;
  bool show = tabs.page_area_usable() && !held && !error_overlay && !tabs.chrome_overlay_open() &&
              !tabs.streaming_cover();
  tabs.set_shown_view_visible(show);
}

void post_gate_state(GateTabs& tabs, GateTabId tab, uint8_t state) {
  GatePage* page = tabs.gate_page(tab);
  if (page == nullptr || page->gate_state == state) return;
  uint8_t before = page->gate_state;
  page->gate_state = state;
  if (state != kGateBlocked) page->verdict_message.reset();
  if (tabs.on_screen() && tabs.shown_tab() == tab) {
    if (state == kGateBlocked) tabs.focus_page(false);
    else if (state == kGateOpen && before == kGateBlocked) tabs.focus_page(true);
    if (state != kGateBlocked) {
      tabs.post_to_chrome(base::json{{"type", "gate"},
                                     {"tab", tab},
                                     {"state", gate_state_text(state)},
                                     {"url", page->document_url}});
    }
  }
  update_page_visibility(tabs);
}

void set_tab_gate_state(GateTabs& tabs, GateTabId tab, uint8_t skip_reason) {
  GatePage* page = tabs.gate_page(tab);
  if (page == nullptr) return;
  tabs.drop_report(tab);
  page->skip_reason = skip_reason;
  // A skipped page is not judged, so nothing holds it back.
  post_gate_state(tabs, tab, kGateOpen);
  update_page_visibility(tabs);
  tabs.post_scan_skipped(tab);
  tabs.post_tab_state(tab);
}

void release_tab_gate(GateTabs& tabs, GateTabId tab) {
  GatePage* page = tabs.gate_page(tab);
  if (page == nullptr) return;
  if (page->gate_state == kGateBlocked) post_gate_state(tabs, tab, kGateOpen);
  // Publishing the verdict again belongs to verdict presentation; the tab state is what tabs can refresh.
  if (tabs.has_report(tab)) tabs.post_tab_state(tab);
}

}  // namespace quorvel::verdict
