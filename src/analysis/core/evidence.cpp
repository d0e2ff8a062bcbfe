/*
 * Names the evidence categories for display and for JSON, and keeps the evidence list free of
 * duplicate ids. Adding a finding first searches the list for its id, then stores the item
 * together with its category's display name.
 */
#include "analysis/core/evidence.h"

#include <algorithm>

#include "base/ui_text.h"

namespace quorvel::analysis {

// The switch has no default, so compilers that check enum switches can point out a category added
// without a name; a value outside the enum gives an empty text.
std::string_view category_display_name(EvidenceCategory category) {
  switch (category) {
    case EvidenceCategory::builder_fingerprint: return base::ui_text("AI builder fingerprint");
    case EvidenceCategory::hosting: return base::ui_text("Hosting");
    case EvidenceCategory::scaffold_defaults: return base::ui_text("Scaffold defaults");
    case EvidenceCategory::component_stack: return base::ui_text("Component stack");
    case EvidenceCategory::stock_design: return base::ui_text("Stock design");
    case EvidenceCategory::ai_style_copy: return base::ui_text("AI-style copy");
    case EvidenceCategory::placeholder_content: return base::ui_text("Placeholder content");
    case EvidenceCategory::counter_signal: return base::ui_text("Counter-signal");
    case EvidenceCategory::mass_produced: return base::ui_text("Mass-produced content");
    case EvidenceCategory::impersonation: return base::ui_text("Impersonation");
  }
  return "";
}

// These names are fixed output keys, kept apart from the display texts, and some differ from the
// enumerator: counter_signal is written as "human_made".
std::string_view category_json_name(EvidenceCategory category) {
  switch (category) {
    case EvidenceCategory::builder_fingerprint: return "platform";
    case EvidenceCategory::hosting: return "hosting";
    case EvidenceCategory::scaffold_defaults: return "scaffold";
    case EvidenceCategory::component_stack: return "stack";
    case EvidenceCategory::stock_design: return "design";
    case EvidenceCategory::ai_style_copy: return "copy";
    case EvidenceCategory::placeholder_content: return "placeholder";
    case EvidenceCategory::counter_signal: return "human_made";
    case EvidenceCategory::mass_produced: return "slop";
    case EvidenceCategory::impersonation: return "spoof";
  }
  return "";
}

bool has_evidence(const EvidenceList& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(), [&](const EvidenceItem& item) { return item.id == id; });
}

void push_evidence(EvidenceList& list, std::string_view id, EvidenceCategory category, std::string label,
                   std::string detail, int32_t weight, std::optional<std::string_view> builder) {
  // A later finding under the same id is dropped whole, even if its weight is higher, so the order
  // of calls matters.
  if (has_evidence(list, id)) return;
  // The values follow the field order of EvidenceItem; reordering its fields means reordering
  // these.
  list.push_back(EvidenceItem{std::move(label), std::move(detail), id, category,
                              category_display_name(category), builder, weight});
}

}  // namespace quorvel::analysis
