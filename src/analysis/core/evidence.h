// Findings and the evidence list every evidence family appends to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::analysis {

enum class EvidenceCategory : uint8_t {
  builder_fingerprint = 0,
  hosting = 1,
  scaffold_defaults = 2,
  component_stack = 3,
  stock_design = 4,
  ai_style_copy = 5,
  placeholder_content = 6,
  counter_signal = 7,
  mass_produced = 8,
  impersonation = 9,
};

// "AI builder fingerprint", "Hosting", ... shown with each finding.
std::string_view category_display_name(EvidenceCategory category);
// "platform", "hosting", ... as written in report JSON and on the evidence board.
std::string_view category_json_name(EvidenceCategory category);

struct EvidenceItem {
  std::string label;
  std::string detail;
  std::string_view id;  // static text, lower-case snake_case; unique within one list
  EvidenceCategory category = EvidenceCategory::builder_fingerprint;
  std::string_view category_name;  // static text, usually category_display_name(category)
  std::optional<std::string_view> builder;  // static text
  int32_t weight = 0;
};

using EvidenceList = std::vector<EvidenceItem>;

// Appends a finding unless the list already holds one under `id`: the first finding under an id wins.
void push_evidence(EvidenceList& list, std::string_view id, EvidenceCategory category, std::string label,
                   std::string detail, int32_t weight, std::optional<std::string_view> builder = std::nullopt);

bool has_evidence(const EvidenceList& list, std::string_view id);

}  // namespace quorvel::analysis
