// Evaluating the model bundle's heads on one page, and what their outcomes change in the report.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "analysis/model/model_bundle.h"
#include "analysis/report/model_outcome.h"

namespace quorvel::analysis {

struct ProvenanceReport;

// Fixed outcome lines of a head without conformal thresholds.
inline constexpr double kHeadPositiveFrom = 0.7;
inline constexpr double kHeadNegativeBelow = 0.4;

// One head on one input vector (one value per entry of the bundle's input map; NaN is missing). A head the
// bundle lacks gives code 3. Allocates nothing.
HeadOutcome head_outcome(const ModelBundle& bundle, std::span<const double> input, std::string_view head);

// The outcome of a calibrated probability: by the conformal thresholds when the head has them, else by the
// fixed lines (0.7 and above positive, below 0.4 negative, the rest and NaN unsure).
HeadOutcome outcome_for_probability(double p, const std::optional<Conformal>& conformal);

// The sum of the head's leaf values plus its base score, before calibration.
double head_raw_score(const ModelHead& head, std::span<const double> input);

// The bundle's input vector from the program's feature vector: each bundle feature takes the value at its
// resolved position, widened to double; unresolved or out-of-range positions are NaN.
std::vector<double> model_input(const ModelBundle& bundle, std::span<const float> features);

// With a bundle: the feature vector of the assembled report, the three heads in the order ai_built, slop,
// spoof, the report's model record, and the raises of the slop and impersonation levels.
void apply_model_heads(ProvenanceReport& report, const ModelBundle& bundle);

}  // namespace quorvel::analysis
