#include "verdict/settings_refresh.h"

#include "analysis/fusion/host_classes.h"
#include "chrome/script_namespace.h"
#include "verdict/content_filter.h"
#include "verdict/serp_labels.h"
#include "verdict/tab_verdict.h"

namespace quorvel::verdict {

void refresh_tabs_after_settings(PresentationHost& host, const std::vector<TabId>& tabs, const app::Settings& old) {
  for (TabId tab : tabs) configure_content_filter(host, tab);
  bool snippets_changed = old.serp_snippet_filter != host.settings().serp_snippet_filter;
  for (TabId tab : tabs) {
    TabPresentation* page = host.tab_presentation(tab);
    if (!page || !page->serp) continue;
    if (!snippets_changed) {
      apply_serp_labels(host, tab);
      continue;
    }
    auto facts = host.tab_facts(tab);
    if (facts && facts->has_web_view)
      host.evaluate_page_script(tab, std::string(kSerpResendScript));
  }
}

void judge_tabs_after_settings(TabVerdictState& state, const std::vector<TabId>& tabs, const app::Settings& now) {
  GateTabs* gates = state.gate_tabs();
  for (TabId tab : tabs) {
    auto facts = state.tab_facts(tab);
    PageVerdict* page = state.page_verdict(tab);
    if (!facts || page == nullptr || facts->has_serp_state) continue;
    if (page->report) {
      refresh_tab_verdict(state, tab);
    } else if (gates != nullptr && !gate_known_ai_service(*gates, tab) && page->gate_state == kGateBlocked) {
      post_gate_state(*gates, tab, kGateOpen);
    }
  }
  if (gates != nullptr) update_page_visibility(*gates);

  std::optional<TabId> active = state.active_tab();
  if (!active) return;
  auto facts = state.tab_facts(*active);
  PageVerdict* page = state.page_verdict(*active);
  if (!facts || page == nullptr) return;
  if (now.local_auto && now.local_model && !facts->is_private && page->report && !page->report->sign_in &&
      !analysis::signed_in_page_note(page->report->url)) {
    state.schedule_local_model_check(*active, true);
  }
  // A search page whose results have not come (or were dropped when it was shown) is asked for them.
  if (!facts->has_serp_state && (now.block_ai || now.block_ai_images) && facts->has_web_view)
    state.evaluate_in_tab(*active, chrome::with_script_namespace(kSerpResendScript));
  if (now.claude_auto && !facts->is_private) state.cloud_privacy_note(*active, false);
  if (page->report) refresh_tab_verdict(state, *active);
}

}  // namespace quorvel::verdict
