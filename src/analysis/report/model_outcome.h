// What the model heads add to a report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::analysis {

// The tree-ensemble model bundle; loaded elsewhere and only read by the analysis.
struct ModelBundle;

struct HeadOutcome {
  std::string_view label = "unsure";  // "positive", "negative" or "unsure"
  double p = 0;
  uint8_t code = 3;  // 0 negative, 1 unsure, 2 positive, 3 head absent

  bool present() const { return code != 3; }
};

struct ModelRecord {
  std::string model;  // the bundle's id
  HeadOutcome ai_built;
  HeadOutcome slop;
  HeadOutcome spoof;
};

}  // namespace quorvel::analysis
