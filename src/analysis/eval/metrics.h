// How well one verdict head agrees with the gold labels: average precision, calibration error over ten
// bins, confusion counts at the threshold with 95% Wilson intervals, false-positive rates per stratum,
// recall per builder and the model's coverage.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/eval/gold.h"
#include "base/json.h"

namespace quorvel::analysis {

// One gold row's result for one head.
struct ScoredRow {
  const GoldRow* row = nullptr;
  double score = 0;                         // normally 0..1
  std::optional<std::string_view> outcome;  // the head outcome label, when the model gave one
};

inline constexpr double kWilsonZ = 1.959963984540054;
inline constexpr double kWilsonZSquared = 3.8414588206941254;

struct RateInterval {
  double value = 0, low = 0, high = 0;
  uint64_t n = 0;
};

// k successes out of n trials; none when n is 0.
std::optional<RateInterval> wilson_rate(uint64_t k, uint64_t n);
// {"high", "low", "n", "value"}, or null.
base::json rate_json(const std::optional<RateInterval>& rate);

// The rows labelled for `head` ("ai_built", "slop" or "spoof") with their label, in list order.
std::vector<std::pair<const ScoredRow*, bool>> labeled_rows(std::string_view head, const std::vector<ScoredRow>& rows);

// The HeadMetrics object of one head at threshold `t` (a fraction).
base::json compute_eval_metrics(std::string_view head, const std::vector<ScoredRow>& rows, double t);

}  // namespace quorvel::analysis
