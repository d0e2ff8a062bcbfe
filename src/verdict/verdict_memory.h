// Writing the run-long verdict memory: one record per judged page, and the host verdict that a four-fifths
// majority of a host's remembered pages agrees on. Private tabs never write here. Main thread only.
#pragma once

#include <optional>
#include <string_view>

#include "analysis/fusion/fusion.h"
#include "analysis/report/provenance_report.h"
#include "base/ui_text.h"
#include "verdict/site_verdict.h"

namespace quorvel::verdict {

inline constexpr std::string_view kContentVerdictLabel = base::ui_text("Likely AI-written content");

// The record a judged page leaves in the memory: with a content verdict (its score given) the content
// record, else the gate verdict as a "visited" page. `declared_content`: the page declares AI content.
SiteVerdict page_memory_record(const analysis::FusedVerdict& gate_verdict, std::optional<uint8_t> content_score,
                               bool declared_content);

// Records a judged page under the address its report was made from: in url_verdicts (unless a sign-in
// page, and only for a clean public address), in its host's pages, and then the host's verdict again.
// An address without a host records nothing.
void remember_page_verdict(VerdictMemory& memory, std::string_view report_url, const SiteVerdict& record,
                           bool sign_in);

// The tab verdict's step: records the judged page of a tab that is not private under its report's address,
// with the content verdict's score when there is one (the page declares AI content when the report's
// ai_content level is high).
void remember_tab_verdict(VerdictMemory& memory, const analysis::ProvenanceReport& report,
                          const analysis::FusedVerdict& gate_verdict, std::optional<uint8_t> content_score,
                          bool sign_in, bool is_private);

// The host verdict from its remembered pages, or none (fewer than three pages, or no four-fifths side).
std::optional<SiteVerdict> majority_host_verdict(const SiteVerdictMap& pages);

}  // namespace quorvel::verdict
