// The shape shared by the mass-production, declared-AI-content and impersonation results, and the counters
// the first and last carry for the feature vector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/core/evidence.h"
#include "base/ui_text.h"

namespace quorvel::analysis {

struct LevelResult {
  EvidenceList signals;
  std::string_view label;  // static text
  std::optional<std::string> brand;
  bool warn = false;
  uint8_t level = 0;  // 0 none, 1 some, 2 high
  uint8_t score = 0;  // 0..100
};

// The results of pages on which the check found nothing.
inline constexpr std::string_view kNoSlopLabel = base::ui_text("No slop signs");
inline constexpr std::string_view kSomeSlopLabel = base::ui_text("Some signs of mass production");
inline constexpr std::string_view kLikelySlopLabel = base::ui_text("Likely mass-produced");
inline constexpr std::string_view kNoSpoofLabel = base::ui_text("No impersonation signs");
inline constexpr std::string_view kPossibleSpoofLabel = base::ui_text("Possible impersonation");
inline constexpr std::string_view kLikelySpoofLabel = base::ui_text("Likely impersonation");
inline constexpr std::string_view kNoDeclaredAiLabel = base::ui_text("No declared AI content");
inline constexpr std::string_view kDeclaredAiLabel = base::ui_text("Declared AI-generated content");

// Whether the content looks mass-produced (slop.cpp).
struct SlopVerdict : LevelResult {
  SlopVerdict() { label = kNoSlopLabel; }
  uint32_t chatbot_leftovers_n = 0;  // leftover phrases found, 0..21
  uint32_t template_slots_n = 0;     // template slots found, 0..8
  uint32_t placeholders_n = 0;       // distinct stock placeholder labels
  uint32_t ad_slots = 0;
  uint32_t ad_networks = 0;          // named ad networks found, 0..9
  bool has_author = false;           // author markup or an about-type link
};

// Whether the page impersonates a brand or runs a phishing pattern (spoof.cpp).
struct SpoofAssessment : LevelResult {
  SpoofAssessment() { label = kNoSpoofLabel; }
  uint32_t password_fields = 0;
  uint32_t one_time_code_fields = 0;
  uint32_t card_fields = 0;
  uint32_t seed_fields = 0;
  uint32_t cross_origin_forms = 0;  // distinct off-site action hosts of sensitive forms
  uint32_t risky_words_n = 0;
  uint8_t lookalike_rank = 0;       // 0 none, 1 country domain, 2 one letter off, 3 other domain or characters
  bool exfil_any = false;
  bool combo_any = false;
  bool brand_mismatch_any = false;
  bool free_host_any = false;
  bool builder_host_any = false;
  bool captcha_any = false;
  bool clickfix_any = false;
};

// What the publisher declares about AI-made content (declared_ai.cpp).
struct DeclaredAiContent : LevelResult {
  DeclaredAiContent() { label = kNoDeclaredAiLabel; }
};

}  // namespace quorvel::analysis
