// The JSON form of a ProvenanceReport, as the chrome and readers of "scan --json" see it. Objects are
// base::json values, whose keys come out in ascending byte order whatever the order they are added in.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/core/level_result.h"
#include "analysis/graph/page_graph.h"
#include "analysis/report/model_outcome.h"
#include "analysis/report/provenance_report.h"
#include "base/json.h"

namespace quorvel::analysis {

base::json serialize_provenance_report(const ProvenanceReport& report);

base::json evidence_item_json(const EvidenceItem& item);
base::json level_result_json(const LevelResult& result);
base::json dom_stats_json(const DomStats& stats);
base::json page_graph_json(const PageGraph& graph);
void graph_stats_json(base::json& object, std::string_view key, const LayoutStats& stats);
void verdict_json(base::json& object, Verdict verdict);
// "level": "none" (0), "some" (1) or "high" (2).
void write_verdict_level(base::json& object, uint8_t code);
// One head outcome under `key`; null for an absent head.
void serialize_model_source(base::json& object, std::string_view key, const HeadOutcome& outcome);

// A number, or null when it is not finite.
base::json json_number(double value);
// An optional boolean, null when absent.
base::json json_optional_bool(std::optional<bool> value);

}  // namespace quorvel::analysis
