// The shape shared by the mass-production, declared-AI-content and impersonation results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/evidence.h"

namespace quorvel::analysis {

struct LevelResult {
  EvidenceList signals;
  std::string_view label;  // static text
  std::optional<std::string> brand;
  bool warn = false;
  uint8_t level = 0;  // 0 none, 1 some, 2 high
  uint8_t score = 0;  // 0..100
};

using SlopVerdict = LevelResult;
using SpoofAssessment = LevelResult;
using DeclaredAiContent = LevelResult;

// The results of pages on which the check found nothing.
inline constexpr std::string_view kNoSlopLabel = "No slop signs";
inline constexpr std::string_view kNoSpoofLabel = "No impersonation signs";
inline constexpr std::string_view kNoDeclaredAiLabel = "No declared AI content";

}  // namespace quorvel::analysis
