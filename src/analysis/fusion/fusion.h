// Verdict fusion: the one AI-built verdict of a page from the analysis (or its ai_built model head), the
// Ormik engine and the AI site checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/fusion/engine_state.h"
#include "analysis/report/provenance_report.h"
#include "base/json.h"

namespace quorvel::analysis {

struct OrmikResult {
  double ai_built = 0;  // probability 0..1
  std::string builder;
  double builder_confidence = 0;  // 0..1
  // Shown in the report only: how AI-written the copy and how generic the design read (0..1), and the
  // model that answered.
  double copy_ai = 0;
  double design_generic = 0;
  std::string model;
};

// One AI site check ("claude", "openai", "local_model") with its result when it has one.
struct EngineEntry {
  std::string_view name;
  const ClaudeResult* result = nullptr;
};

enum class VerdictBasis : uint8_t { fingerprint = 0, declared = 1, indirect = 2 };

struct FusedVerdict {
  std::vector<std::string_view> sources;
  std::optional<std::string> builder;
  std::string_view label;
  uint8_t level = 2;  // 0 likely, 1 possible, 2 none
  VerdictBasis basis = VerdictBasis::indirect;
  uint8_t score = 0;
  uint8_t line = kLikelyLine;
};

// `engines` in the order they are counted (callers pass one to three). Without `likely_line` the learned
// Likely line of this process is read (70 unless corrections raised it). Pure; cannot fail.
FusedVerdict fuse_verdict(const ProvenanceReport& report, const OrmikResult* ormik,
                          const std::vector<EngineEntry>& engines, std::optional<uint8_t> likely_line = std::nullopt);

// {"score", "verdict", "verdict_label", "platform", "sources", "evidence", "likely_from"}.
base::json report_json(const FusedVerdict& verdict);

}  // namespace quorvel::analysis
