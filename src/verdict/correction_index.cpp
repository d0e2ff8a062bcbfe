#include "verdict/correction_index.h"

namespace quorvel::verdict {

bool apply_host_correction(CorrectionIndex& index, const std::string& host, std::string_view head,
                           std::optional<bool> label) {
  if (head != "ai_built" && head != "slop" && head != "spoof") return false;
  HostCorrections& entry = index.hosts[host];
  if (head == "ai_built") entry.ai_built = label;
  if (head == "slop") entry.slop = label;
  if (head == "spoof") entry.spoof = label;
  if (!entry.ai_built && !entry.slop && !entry.spoof) index.hosts.erase(host);
  return true;
}

void apply_indirect_ai_built(CorrectionIndex& index, const std::string& host, std::string_view head,
                             std::optional<bool> label, const std::optional<store::CorrectionContext>& context,
                             int64_t created_ms) {
  // A forgotten label or one without indirect evidence removes the host from what learning counts.
  std::optional<uint8_t> score;
  std::optional<std::string> evidence;
  if (label && context) {
    score = context->score;
    evidence = context->evidence;
  }
  analysis::apply_indirect_ai_built(index.learning, host, head, label.value_or(false), score, evidence, created_ms);
}

CorrectionIndex build_correction_index(const std::vector<store::VerdictCorrection>& corrections) {
  CorrectionIndex index;
  for (const auto& c : corrections) {
    const std::string host = normalize_correction_host(c.host);
    apply_host_correction(index, host, c.head, c.label);
    std::optional<store::CorrectionContext> context;
    if (c.score && c.evidence) context = store::CorrectionContext{*c.score, *c.evidence};
    apply_indirect_ai_built(index, host, c.head, c.label, context, c.created_ms);
  }
  return index;
}

}  // namespace quorvel::verdict
