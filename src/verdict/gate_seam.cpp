#include "verdict/gate_seam.h"

#include <cstdio>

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

HostRuleFlags host_rule_flags(const SiteRuleMap& rules, std::string_view host) {
  auto found = rules.find(host);
  return found == rules.end() ? HostRuleFlags{2, 2, 2} : found->second;
}

void fill_site_rules(SiteRules& into, const std::vector<std::pair<std::string, std::string>>& rows) {
  into.rules.clear();
  into.hosts.clear();
  for (const auto& [host, rule] : rows) {
    auto [it, added] = into.rules.try_emplace(host, HostRuleFlags{2, 2, 2});
    if (rule == "always_show") it->second[0] = 0;
    else if (rule == "no_score") it->second[1] = 0;
    into.hosts.insert(host);
  }
  into.loaded = true;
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

namespace {

void post_site_message(GateTabs& tabs, GateTabId tab) {
  if (!tabs.on_screen() || tabs.shown_tab() != tab) return;
  auto host = tabs.tab_host(tab);
  base::json rule = nullptr;
  if (host) {
    HostRuleFlags flags = host_rule_flags(tabs.site_rules().rules, *host);
    if (flags[0] == 0) rule = "always_show";
    else if (flags[1] == 0) rule = "no_score";
  }
  tabs.post_to_chrome(base::json{{"type", "site"},
                                 {"host", host ? base::json(*host) : base::json(nullptr)},
                                 {"private", tabs.tab_private(tab)},
                                 {"rule", rule}});
}

}  // namespace

void load_site_rules(GateTabs& tabs, GateTabId tab) {
  SiteRules& rules = tabs.site_rules();
  if (!rules.loaded && !rules.loading) {
    rules.loading = true;
    bool started = tabs.read_site_rules([tab](GateTabs& t, auto rows, std::string error) {
      SiteRules& r = t.site_rules();
      r.loading = false;
      if (!rows) {
        std::fprintf(stderr, "could not read site rules: %s\n", error.c_str());
        return;
      }
      fill_site_rules(r, *rows);
      post_site_message(t, tab);
    });
    if (!started) {
      rules.loading = false;
      rules.loaded = true;  // no database: no rules
    }
  }
  post_site_message(tabs, tab);
}

}  // namespace quorvel::verdict
