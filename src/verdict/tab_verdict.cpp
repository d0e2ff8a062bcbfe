#include "verdict/tab_verdict.h"

#include "analysis/report_json.h"
#include "base/strings.h"
#include "url/predicates.h"
#include "verdict/page_key.h"
#include "verdict/search_page.h"
#include "verdict/site_rules.h"

namespace quorvel::verdict {

void handle_page_loaded(TabVerdictState& state, TabId tab, PageReport report, std::optional<uint64_t> page_key) {
  auto facts = state.tab_facts(tab);
  if (!facts) return;
  if (auto* ready = std::get_if<DocumentReady>(&report)) {
    if (ready->url == facts->url) state.on_document_ready(tab);
  } else if (auto* snapshot = std::get_if<PageSnapshot>(&report)) {
    uint64_t key = page_key ? *page_key : *deliver_scan_outcome(report);
    state.on_page_snapshot(tab, std::move(*snapshot), key);
  } else if (std::holds_alternative<CloseSelf>(report)) {
    state.close_tab(tab);
  } else if (auto* shortcut = std::get_if<PageShortcut>(&report)) {
    // Only the new-tab page (no web address) may ask, and only for the address field.
    if (shortcut->action == chrome::ShortcutAction::FocusAddress && !url::is_http_url(facts->url))
      state.run_shortcut_if_allowed(tab, shortcut->action, shortcut->index);
  }
}

std::optional<std::pair<analysis::FusedVerdict, base::json>> build_report_message(TabVerdictState& state, TabId tab) {
  auto facts = state.tab_facts(tab);
  PageVerdict* page = state.page_verdict(tab);
  if (!facts || !page || !page->report) return std::nullopt;
  std::vector<analysis::EngineEntry> engines;
  for (std::size_t i = 0; i < kEngineNames.size(); ++i) {
    const auto* ready = std::get_if<analysis::EngineReady>(&page->engines[i]);
    engines.push_back({kEngineNames[i], ready ? &ready->result : nullptr});
  }
  analysis::FusedVerdict fused = analysis::fuse_verdict(*page->report, nullptr, engines);
  base::json message = base::json::object();
  message["type"] = "report";
  message["tab"] = tab;
  message["report"] = analysis::serialize_provenance_report(*page->report);
  message["fuse"] = analysis::report_json(fused);
  message["sign_in"] = page->report->sign_in;
  message["private"] = facts->is_private;
  return std::pair{std::move(fused), std::move(message)};
}

void refresh_tab_verdict(TabVerdictState& state, TabId tab) {
  auto built = build_report_message(state, tab);
  if (!built) return;
  state.post_tab_state(tab);
  if (state.is_active_visible_tab(tab)) state.post_to_chrome(std::move(built->second));
  // Holding AI-built pages back belongs to the full verdict presentation; here a verdict ends the wait.
  auto facts = state.tab_facts(tab);
  if (facts && facts->gate == GateState::checking) state.post_gate_state(tab, GateState::open);
}

void post_ai_gate(TabVerdictState& state, TabId tab, base::json verdict) {
  PageVerdict* page = state.page_verdict(tab);
  if (!page) return;
  page->verdict_message = verdict;
  state.post_gate_state(tab, GateState::blocked);
  if (state.is_active_visible_tab(tab)) {
    base::json message = base::json::object();
    message["type"] = "gate";
    message["state"] = "blocked";
    message["kind"] = "ai";
    message["fuse"] = std::move(verdict);
    state.post_to_chrome(std::move(message));
  }
  state.refresh_tab_day(false);
}

void mark_search_page(TabVerdictState& state, TabId tab, uint64_t load_gen) {
  auto facts = state.tab_facts(tab);
  PageVerdict* page = state.page_verdict(tab);
  if (!facts || !page || facts->load_gen != load_gen || page->report || facts->skip_reason != kSkipReasonNone ||
      facts->pending_snapshot_key || facts->has_serp_state || facts->loading || facts->gate == GateState::blocked)
    return;
  if (url::is_http_url(facts->url) && recognise_search_page(facts->url) == SearchEngine::none)
    state.set_tab_gate_state(tab, kSkipReasonUnreadable);
}

bool host_in_rule_set(const std::unordered_set<std::string>& hosts, std::string_view host) {
  return hosts.contains(normalize_rule_host(host));
}

SiteRuleSets site_rule_sets_from_rows(const std::vector<store::SiteRule>& rows) {
  return site_rule_hosts_from_rows(rows);
}

}  // namespace quorvel::verdict
