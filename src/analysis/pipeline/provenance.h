// The page judgement: one PageInput in, one complete ProvenanceReport out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/core/evidence.h"
#include "analysis/core/page_input.h"
#include "analysis/report/provenance_report.h"

namespace quorvel::analysis {

// Without a builder fingerprint or a builder-naming finding the score stays below the Likely line.
inline constexpr uint8_t kScoreCapWithoutStrongItem = 69;
// The cap when no builder fingerprint, scaffold default or hosting finding is present: stock design, copy
// traits and placeholders alone are what unfinished hand-made templates show too.
inline constexpr uint8_t kScoreCapIndirectOnly = 39;
// A publisher's declaration of an agent or an AI-built site lifts the weight sum to at least this.
inline constexpr int32_t kAgentProvenanceFloor = 60;
// One unambiguous mark of a builder (a file from its own servers, its tagger, badge, template tag or default
// meta) lifts the weight sum to at least this, the Likely line: a person needs no second mark to know.
inline constexpr int32_t kUnambiguousMarkFloor = 50;

// True for a finding that names its builder beyond doubt on its own; the import-map readings of a no-build
// template and a link to a trust page only point that way.
bool is_unambiguous_builder_mark(const EvidenceItem& item);

// Analyses one page. Never fails: bad or empty input only yields less evidence. `bundle` may be null.
ProvenanceReport analyze_provenance(const PageInput& input, const ModelBundle* bundle = nullptr);

// Steps 12 to 15 of the analysis over a finished evidence list: score, verdict, platform and the sorted
// list. Exposed so the scoring rules can be checked on hand-made lists.
struct ScoredEvidence {
  uint8_t score = 0;
  Verdict verdict = Verdict::unlikely_ai;
  std::optional<std::string_view> platform;
};
ScoredEvidence score_evidence(EvidenceList& list);

}  // namespace quorvel::analysis
