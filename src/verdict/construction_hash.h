// The construction hash of an analysed page: a 64-bit key of how the page is built (host, path, sign-in
// flag, the digest's texts and lists, the construction statistics). Two reports of one page with the same
// hash describe the same construction, so results the other engines computed for the earlier one still
// hold. Kept beside the report in the tab, never sent anywhere.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/graph/page_graph.h"
#include "analysis/report/provenance_report.h"

namespace quorvel::verdict {

uint64_t construction_hash(const analysis::ProvenanceReport& report);

// The statistics as the hash reads them: compact JSON with the members in their fixed order.
std::string construction_stats_text(const analysis::DomStats& stats);

}  // namespace quorvel::verdict
