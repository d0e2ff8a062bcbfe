// The learned "Likely" line: when the user keeps correcting pages called likely AI-built on indirect
// evidence alone, the line above which a fused score counts as likely is raised (71 to 85) to the value
// that agrees best with those corrections. One process-wide byte, read by verdict fusion.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::analysis {

inline constexpr uint8_t kDefaultLikelyLine = 70;
inline constexpr uint8_t kHighestLikelyLine = 85;
inline constexpr uint64_t kCorrectionsNeeded = 3;
inline constexpr double kLinePenaltyPerPoint = 0.1;
inline constexpr double kLineImprovementMargin = 1e-9;

// One "ai_built" correction made while the verdict shown rested on indirect evidence.
struct IndirectCorrection {
  bool label = false;  // true: the site is AI-built
  uint8_t score = 0;   // the automatic score when the user corrected it
  int64_t created_ms = 0;
};

// By host (lower-cased, trailing dots removed).
using IndirectCorrections = std::map<std::string, IndirectCorrection, std::less<>>;

// A stored verdict correction as read back from the profile database.
struct CorrectionRow {
  std::string host;
  std::string head;  // "ai_built", "slop" or "spoof"
  bool label = false;
  int64_t created_ms = 0;
  std::optional<uint8_t> score;
  std::optional<std::string> evidence;  // "fingerprint" or "indirect"
};

// Trailing dots removed, then full Unicode lower case.
std::string normalize_correction_host(std::string_view host);

// An "ai_built" correction with a score and the evidence "indirect" is kept under its host (a later one
// replaces an earlier); any other "ai_built" correction removes the host; other heads change nothing.
void apply_indirect_ai_built(IndirectCorrections& map, std::string_view host, std::string_view head, bool label,
                             std::optional<uint8_t> score, const std::optional<std::string>& evidence,
                             int64_t created_ms);

// The map rebuilt from every stored correction, given in created_ms order.
IndirectCorrections indirect_corrections_from(std::span<const CorrectionRow> rows);

struct LearningState {
  uint8_t line = kDefaultLikelyLine;
  uint64_t corrections = 0;  // indirect corrections newer than the last reset
};

// The line and count from the corrections: only those created after `since_ms` count; with learning off
// the line is 70 and the count 0.
LearningState compute_learning(const IndirectCorrections& corrections, std::optional<int64_t> since_ms,
                               bool learn_from_corrections);

// The process-wide line that fuse_verdict reads; 70 until a snapshot raises it.
uint8_t learned_likely_line();

struct LearningSnapshot {
  LearningState state;
  bool line_changed = false;  // the caller then publishes the active tab's verdict again
};
// Recomputes the learning state and stores its line as the process-wide line.
LearningSnapshot learning_snapshot(const IndirectCorrections& corrections, std::optional<int64_t> since_ms,
                                   bool learn_from_corrections);

// {"type": "learning", "on", "line", "default", "max", "corrections", "needed"}.
base::json learning_state_json(const LearningState& state, bool learn_from_corrections);

}  // namespace quorvel::analysis
