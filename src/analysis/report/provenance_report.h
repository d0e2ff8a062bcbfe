// The report of one page's analysis: its AI-built verdict and lines, the evidence, the three judgements' results,
// the digest facts and what the model heads added.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/core/evidence.h"
#include "analysis/core/level_result.h"
#include "analysis/core/page_input.h"
#include "analysis/facts/digest_facts.h"
#include "analysis/graph/page_graph.h"
#include "analysis/report/model_outcome.h"

namespace quorvel::analysis {

enum class Verdict : uint8_t { likely_ai = 0, possibly_ai = 1, unlikely_ai = 2 };

inline constexpr uint8_t kLikelyLine = 70;
inline constexpr uint8_t kPossiblyLine = 40;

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

// Whether `a` is the graver finding of the two: an impersonation warning, then the levels of impersonation
// and mass production, then the AI-built verdict; between equal levels the scores, in the same order. Equal
// reports are not worse.
bool judged_worse(const ProvenanceReport& a, const ProvenanceReport& b);
// Whether `a` is the graver finding of impersonation alone: its warning, then its level, then its score
// (from "Possible impersonation" up).
bool impersonates_worse(const ProvenanceReport& a, const ProvenanceReport& b);

}  // namespace quorvel::analysis
