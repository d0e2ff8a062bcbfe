// The in-memory index the browser rebuilds from the stored verdict corrections: per host one optional label
// per verdict head, and the "ai_built" corrections from indirect evidence that the "Likely" line learns
// from. The profile database only keeps the rows (store/corrections.h); the rules that read them live here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/fusion/learning.h"
#include "store/corrections.h"

namespace quorvel::verdict {

struct HostCorrections {
  std::optional<bool> ai_built;
  std::optional<bool> slop;
  std::optional<bool> spoof;
};

struct CorrectionIndex {
  std::unordered_map<std::string, HostCorrections> hosts;
  analysis::IndirectCorrections learning;  // the corrections the "Likely" line learns from
};

// Sets one head's label for a normalised host (removing the host once all three are none). False for an
// unknown head, which changes nothing.
bool apply_host_correction(CorrectionIndex& index, const std::string& host, std::string_view head,
                           std::optional<bool> label);
// Only for "ai_built": a label with evidence "indirect" records (label, score, created_ms); otherwise the
// host's record is removed.
void apply_indirect_ai_built(CorrectionIndex& index, const std::string& host, std::string_view head,
                             std::optional<bool> label, const std::optional<store::CorrectionContext>& context,
                             int64_t created_ms);
// One host normaliser for corrections everywhere: trailing dots removed, full Unicode lower-casing.
using analysis::normalize_correction_host;
// The index built from rows in created_ms order (a later row for the same host and head wins).
CorrectionIndex build_correction_index(const std::vector<store::VerdictCorrection>& corrections);

}  // namespace quorvel::verdict
