// The weight-to-score curve shared by the AI-built, mass-production and impersonation scores.
#pragma once

#include <cstdint>

namespace quorvel::analysis {

// round(100 × (1 − e^(−sum/40))), halves away from zero, clamped to 0..100; 0 when sum ≤ 0.
uint8_t weight_to_score(int64_t sum);

// Nearest integer, halves away from zero (std::round), clamped to 0..100; 0 for NaN.
uint8_t percent_round(double value);

}  // namespace quorvel::analysis
