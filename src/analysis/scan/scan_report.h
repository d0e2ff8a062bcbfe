// The two forms of what "quorvel scan" prints: the text report for people and the JSON report for scripts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/fusion/engine_state.h"
#include "analysis/fusion/fusion.h"
#include "analysis/report/provenance_report.h"
#include "base/json.h"

namespace quorvel::analysis {

// The whole text report, every line ending with a line feed.
std::string scan_text_report(const ProvenanceReport& report, const FusedVerdict& fused,
                             const EngineState& local);

// {"features" (when given), "fused", "local", "report"}. A feature value that is not finite is null.
base::json scan_json_report(const ProvenanceReport& report, const FusedVerdict& fused, const EngineState& local,
                            const std::optional<std::vector<std::pair<std::string, float>>>& features);

// "  +12" style: the weight with its sign, right-aligned in four characters.
std::string signed_weight(int32_t weight);

}  // namespace quorvel::analysis
