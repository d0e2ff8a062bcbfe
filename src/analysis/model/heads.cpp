/*
 * Scores a page with the bundle's tree ensembles and lets the outcomes raise, but not lower, the
 * report's slop and spoof levels. Features are mapped to the bundle's input order, each head sums
 * its trees, and the optionally calibrated sum passes through a logistic function before it is
 * labelled. The report has to be assembled first, since the features are computed from it.
 */
#include "analysis/model/heads.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/core/score.h"
#include "analysis/model/features.h"
#include "analysis/report/provenance_report.h"

namespace quorvel::analysis {

namespace {

constexpr double kZeroBand = 1e-35;

// Ends because parse_tree_node gives children higher indexes than their parent. An empty tree adds
// 0.
double walk(const Tree& tree, std::span<const double> input) {
  if (tree.empty()) return 0;
  const TreeNode* node = &tree[0];
  while (!node->leaf) {
    double v = node->split_feature < input.size() ? input[node->split_feature]
                                                   : std::numeric_limits<double>::quiet_NaN();
    // Only nodes of missing type NaN keep a missing value as such. For None it is compared as 0;
    // for Zero it lands in the zero band and takes the default side.
    if (std::isnan(v) && node->missing_type != MissingType::NaN) v = 0.0;
    bool left;
    if (node->missing_type == MissingType::Zero && v > -kZeroBand && v <= kZeroBand) {
      left = node->default_left;
    } else if (std::isnan(v)) {
      left = node->default_left;
    } else {
      // A value equal to the threshold goes left.
      left = v <= node->threshold;
    }
    node = &tree[left ? node->left : node->right];
  }
  return node->value;
}

}  // namespace

double head_raw_score(const ModelHead& head, std::span<const double> input) {
  double sum = 0;
  for (const Tree& tree : head.trees) sum += walk(tree, input);
  return sum + head.base_score;
}

HeadOutcome head_outcome(const ModelBundle& bundle, std::span<const double> input, std::string_view head) {
  auto it = bundle.heads.find(head);
  if (it == bundle.heads.end()) return HeadOutcome{};
  const ModelHead& h = it->second;
  double raw = head_raw_score(h, input);
  // Calibration acts on the raw sum, before the logistic function: a result of 0 gives p = 0.5.
  if (h.calibration) raw = h.calibration->a * raw + h.calibration->b;
  return outcome_for_probability(1.0 / (std::exp(-raw) + 1.0), h.conformal);
}

HeadOutcome outcome_for_probability(double p, const std::optional<Conformal>& conformal) {
  HeadOutcome out;
  out.p = p;
  bool positive, negative;
  // Both tests may hold, or neither, and either case ends as unsure. With both thresholds at 0.3,
  // p = 0.8 is positive (0.2 <= 0.3) and p = 0.5 meets neither.
  if (conformal) {
    positive = (1.0 - p) <= conformal->q_pos;
    negative = p <= conformal->q_neg;
  } else {
    positive = p >= kHeadPositiveFrom;
    negative = p < kHeadNegativeBelow;
  }
  if (positive && !negative) {
    out.label = "positive";
    out.code = 2;
  } else if (negative && !positive) {
    out.label = "negative";
    out.code = 0;
  } else {
    out.label = "unsure";
    out.code = 1;
  }
  return out;
}

std::vector<double> model_input(const ModelBundle& bundle, std::span<const float> features) {
  std::vector<double> input;
  input.reserve(bundle.input_map.size());
  for (const std::optional<std::size_t>& pos : bundle.input_map) {
    input.push_back(pos && *pos < features.size() ? static_cast<double>(features[*pos])
                                                  : std::numeric_limits<double>::quiet_NaN());
  }
  return input;
}

void apply_model_heads(ProvenanceReport& report, const ModelBundle& bundle) {
  const std::vector<float> features = feature_vector(report);
  const std::vector<double> input = model_input(bundle, features);
  ModelRecord record;
  record.model = bundle.id;
  record.ai_built = head_outcome(bundle, input, "ai_built");
  record.slop = head_outcome(bundle, input, "slop");
  record.spoof = head_outcome(bundle, input, "spoof");

  const HeadOutcome& slop = record.slop;
  // An absent head has code 3, which would pass the comparison, so presence is tested first.
  if (slop.present() && slop.code > report.slop.level) {
    report.slop.level = slop.code;
    report.slop.label = slop.code == 2 ? kLikelySlopLabel : kSomeSlopLabel;
    report.slop.score = std::max(report.slop.score, percent_round(100.0 * slop.p));
  }
  const HeadOutcome& spoof = record.spoof;
  // Even a positive head lifts the level only from 0 to 1, and it contributes a score of at most
  // 69. The ai_built outcome is just recorded.
  if ((spoof.code == 1 || spoof.code == 2) && report.spoof.level == 0) {
    report.spoof.level = 1;
    report.spoof.label = kPossibleSpoofLabel;
    const uint8_t head_score = std::isnan(spoof.p) ? uint8_t{69} : std::min<uint8_t>(percent_round(100.0 * spoof.p), 69);
    report.spoof.score = std::max(report.spoof.score, head_score);
  }
  report.model = std::move(record);
}

}  // namespace quorvel::analysis
