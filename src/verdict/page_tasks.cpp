#include "verdict/page_tasks.h"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "analysis/fusion/host_classes.h"
#include "chrome/script_namespace.h"
#include "url/predicates.h"
#include "verdict/construction_hash.h"
#include "verdict/tab_verdict.h"

namespace quorvel::verdict {
namespace {

template <typename State>
void settle_pending(State& s) {
  if (std::holds_alternative<analysis::EnginePending>(s)) s = analysis::EngineOff{};
}

}  // namespace

std::string rescan_script() {
  return chrome::with_script_namespace("window.__quorvelScan && window.__quorvelScan()");
}

void on_page_ipc(TabVerdictState& state, PageMessageHost& messages, ScanPool& pool, TabId tab,
                 std::string_view frame_url, std::string body) {
  auto facts = state.tab_facts(tab);
  if (!facts || !facts->has_web_view) return;
  auto submitted = pool.submit_page_message(tab, facts->load_gen, frame_url, std::move(body));
  if (submitted.report) handle_page_message(state, messages, tab, std::move(*submitted.report), submitted.page_key);
}

void handle_scan_event(TabVerdictState& state, PageMessageHost& messages, ScanPool& pool, ScanEvent event) {
  std::visit(
      [&](auto&& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ScanResultEvent>) on_scan_result(state, std::move(e));
        else if constexpr (std::is_same_v<T, ScanFailedEvent>) on_scan_failed(state, e);
        else if constexpr (std::is_same_v<T, MessageDecodedEvent>) on_page_message_parsed(state, messages, pool, std::move(e));
        else on_rescan_later(state, e);
      },
      std::move(event));
}

void on_scan_result(TabVerdictState& state, ScanResultEvent event) {
  state.startup_trace_mark("first-scan");
  auto facts = state.tab_facts(event.tab);
  PageVerdict* page = state.page_verdict(event.tab);
  if (!facts || !page || !event.report || facts->scan_token != event.ticket) return;

  uint64_t hash = construction_hash(*event.report);
  if (page->report && page->construction_hash == hash) {
    // The same construction: what the engines found still holds, except requests that were in flight.
    settle_pending(page->site_check);
    settle_pending(page->engines[kClaudeEngine]);
    settle_pending(page->engines[kOpenAiEngine]);
  } else {
    page->site_check = analysis::EngineOff{};
    for (auto& engine : page->engines) engine = analysis::EngineOff{};
  }
  page->report = std::move(event.report);
  if (page->report->sign_in) page->sign_in_seen = true;
  page->report_scan_token = event.ticket;
  page->construction_hash = hash;

  VerdictSettings settings = state.settings();
  TabId tab = event.tab;
  if (settings.local_auto && settings.local_model_chosen && !facts->is_private && !page->report->sign_in &&
      !analysis::signed_in_page_note(page->report->url))
    state.schedule_local_model_check(tab, true);
  state.prepare_ormik_state(tab);
  // The cloud assistant's own rules decide: it never starts from a private tab's analysis, but a sign-in
  // note or a cached answer shows there too, and with automatic checks off.
  state.cloud_privacy_note(tab, false);
  refresh_tab_verdict(state, tab);
}

void on_scan_failed(TabVerdictState& state, const ScanFailedEvent& event) {
  auto facts = state.tab_facts(event.tab);
  if (facts && facts->scan_token == event.ticket) state.set_tab_gate_state(event.tab, kSkipReasonUnreadable);
}

void on_page_message_parsed(TabVerdictState& state, PageMessageHost& messages, const ScanPool& pool,
                            MessageDecodedEvent event) {
  if (!pool.is_latest_message(event.tab, event.sequence)) return;  // a newer body came in the meantime
  auto facts = state.tab_facts(event.tab);
  if (!facts || !facts->has_web_view || facts->load_gen != event.serial) return;
  handle_page_message(state, messages, event.tab, std::move(event.report), event.page_key);
}

void on_rescan_later(TabVerdictState& state, const RescanLaterEvent& event) {
  auto facts = state.tab_facts(event.tab);
  if (!facts || facts->load_gen != event.serial) return;
  TabId tab = event.tab;
  uint64_t nav = event.serial, scan = facts->scan_token;
  state.start_timer(kRescanDelay, [&state, tab, nav, scan] { rescan_tab_after_delay(state, tab, nav, scan); });
}

void rescan_tab_after_delay(TabVerdictState& state, TabId tab, uint64_t nav, uint64_t scan) {
  auto facts = state.tab_facts(tab);
  if (!facts || !facts->has_web_view || facts->pending_navigation || facts->navigation_error ||
      facts->load_gen != nav || facts->scan_token != scan || facts->not_scored)
    return;
  if (auto host = url::normalized_host(facts->url); host && host_in_rule_set(state.site_rules().no_score, *host))
    return;
  state.evaluate_in_tab(tab, rescan_script());
}

void on_site_rules_read(TabVerdictState& state, base::Result<std::vector<store::SiteRule>> rows) {
  if (!rows) {
    std::fputs(fmt::format("could not read site rules: {}\n", rows.error().to_string()).c_str(), stderr);
    return;
  }
  state.site_rules() = site_rule_sets_from_rows(*rows);
  state.post_active_site_state();
  if (auto tab = state.active_tab()) {
    PageVerdict* page = state.page_verdict(*tab);
    if (page && page->report) refresh_tab_verdict(state, *tab);
  }
}

}  // namespace quorvel::verdict
