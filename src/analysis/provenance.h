// The page judgement: one PageInput in, one complete ProvenanceReport out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/digest_facts.h"
#include "analysis/evidence.h"
#include "analysis/level_result.h"
#include "analysis/model_outcome.h"
#include "analysis/page_graph.h"
#include "analysis/page_input.h"

namespace quorvel::analysis {

enum class Verdict : uint8_t { likely_ai = 0, possibly_ai = 1, unlikely_ai = 2 };

inline constexpr uint8_t kLikelyLine = 70;
inline constexpr uint8_t kPossiblyLine = 40;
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

std::string_view verdict_label(Verdict verdict);
std::string_view verdict_json_name(Verdict verdict);

struct ProvenanceReport {
  PageGraph graph;
  std::string url;
  EvidenceList signals;  // sorted by weight, highest first, stable
  SlopVerdict slop;
  DeclaredAiContent ai_content;
  SpoofAssessment spoof;
  DigestFacts digest;
  std::optional<std::string> language;
  std::optional<ModelRecord> model;
  uint32_t ai_phrase_hits = 0;
  double ai_phrases_per_k = 0;
  double em_dashes_per_k = 0;
  bool sign_in = false;  // set by the scan worker, never by the analysis
  // The report is of a frame from another site covering the page, `url` the frame's (set by the scan worker).
  bool framed = false;
  std::string_view verdict_label;
  std::optional<std::string_view> platform;
  uint32_t word_count = 0;
  Verdict verdict = Verdict::unlikely_ai;
  uint8_t score = 0;
};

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

// Whether `a` is the graver finding of the two: an impersonation warning, then the levels of impersonation
// and mass production, then the AI-built verdict; between equal levels the scores, in the same order. Equal
// reports are not worse.
bool judged_worse(const ProvenanceReport& a, const ProvenanceReport& b);
// Whether `a` is the graver finding of impersonation alone: its warning, then its level, then its score
// (from "Possible impersonation" up).
bool impersonates_worse(const ProvenanceReport& a, const ProvenanceReport& b);

}  // namespace quorvel::analysis
