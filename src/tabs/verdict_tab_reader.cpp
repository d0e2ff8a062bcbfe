/*
 * Reads one tab into the three views the verdict code works from: the facts for judging, the
 * addresses for page messages and the facts for presentation. The tab's own address goes into the
 * first, while the other two use the address the verdict belongs to.
 */
#include "tabs/verdict_tab_reader.h"

#include "url/predicates.h"

namespace quorvel::tabs {

VerdictTabReading read_verdict_tab(TabModel& model, Tab& tab) {
  VerdictTabReading r;
  verdict::TabFacts& f = r.facts;
  f.url = tab.url;
  f.load_gen = tab.page.load_gen;
  f.scan_token = tab.page.scan_token;
  f.gate = static_cast<verdict::GateState>(tab.page.gate_state);
  f.skip_reason = tab.page.skip_reason;
  f.pending_snapshot_key = tab.page.pending_snapshot_key;
  f.has_web_view = tab.webview != nullptr;
  f.is_private = tab.is_private;
  f.loading = tab.loading;
  f.pending_navigation = tab.navigation_pending;
  f.navigation_error = tab.navigation_error.has_value();
  f.has_serp_state = tab.page.serp.has_value() || tab.page.presentation.serp.has_value();
  // An address without a host leaves not_scored at its default.
  if (auto host = url::url_host(tab.url)) f.not_scored = verdict::is_no_score_host(model.site_rule_hosts(), *host);

  std::optional<std::string> view_url;
  if (tab.webview) {
    std::string shown = model.document_address(tab, tab.webview->url());
    // Stays absent both without a page view and when document_address gives nothing.
    if (!shown.empty()) view_url = std::move(shown);
  }
  // The document's recorded address wins; the tab's address serves only while none is recorded.
  std::string verdict_url = tab.page.document_url.empty() ? tab.url : tab.page.document_url;
  r.message = verdict::PageMessageTab{view_url, verdict_url, tab.opener.has_value()};

  verdict::PresentedTabFacts& p = r.presented;
  p.id = tab.id;
  p.nav = tab.nav_count;
  p.is_private = tab.is_private;
  // The address strings are moved out only now, after the message above has been built from them.
  p.url = std::move(verdict_url);
  p.navigation_error = tab.navigation_error;
  p.has_web_view = f.has_web_view;
  p.view_url = std::move(view_url);
  p.has_report = tab.page.report != nullptr;
  p.sign_in = tab.page.report && tab.page.report->sign_in;
  return r;
}

}  // namespace quorvel::tabs
