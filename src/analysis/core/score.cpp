/*
 * Maps summed weights to whole scores on a saturating curve, so equal additions count for less as
 * the sum grows.
 */
#include "analysis/core/score.h"

#include <cmath>

namespace quorvel::analysis {

uint8_t percent_round(double value) {
  if (std::isnan(value)) return 0;
  double r = std::round(value);
  if (r <= 0) return 0;
  if (r >= 100) return 100;
  return static_cast<uint8_t>(r);
}

uint8_t weight_to_score(int64_t sum) {
  if (sum <= 0) return 0;
  // A sum of 40 gives 100 × (1 − 1/e) ≈ 63.2, so the score is 63.
  return percent_round(100.0 * (1.0 - std::exp(-static_cast<double>(sum) / 40.0)));
}

}  // namespace quorvel::analysis
