/*
 * Computes evaluation figures from labelled gold rows and model scores, and checks them against
 * values worked out by hand. Rows collects pairs of gold row and score, compute_eval_metrics
 * reduces them to one JSON object for a head and a threshold, and wilson_rate supplies the rates
 * with their intervals. A ratio with nothing to divide by is null, which keeps it apart from a
 * real 0.
 */
#include <gtest/gtest.h>

#include <deque>

#include "analysis/eval/eval.h"
#include "analysis/eval/metrics.h"

namespace quorvel::analysis {
namespace {

using base::json;

// Gold rows labelled for ai_built, kept at stable addresses for the ScoredRows that point at them.
struct Rows {
  // A deque does not move its elements when it grows at the end; in a vector, a reallocation would
  // leave the pointers in scored dangling. A copied Rows would still point into the gold of its
  // source.
  std::deque<GoldRow> gold;
  std::vector<ScoredRow> scored;

  // An empty y leaves the row unlabelled, and an empty outcome means the model gave none.
  // Returning the object lets calls be chained.
  Rows& add(double score, std::optional<bool> y, std::string stratum = "", std::optional<std::string> builder = {},
            std::optional<std::string_view> outcome = {}) {
    GoldRow& g = gold.emplace_back();
    g.id = "r" + std::to_string(gold.size());
    g.labels.ai_built = y;
    g.stratum = std::move(stratum);
    g.builder = std::move(builder);
    scored.push_back(ScoredRow{&g, score, outcome});
    return *this;
  }
  json metrics(double t = 0.7) const { return compute_eval_metrics("ai_built", scored, t); }
};

// PR AUC adds precision times the gain in recall per distinct score: 1 × 1/2 at 0.9, then 2/3 ×
// 1/2 at 0.8, together 0.8333. The calibration error weights each bin's gap by its share of rows:
// 0.1 × 1/4 + 0.3 × 2/4 + 0.1 × 1/4 = 0.2.
TEST(EvalMetrics, WorkedValues) {
  Rows r;
  r.add(0.9, true).add(0.8, false).add(0.8, true).add(0.1, false);
  json m = r.metrics();
  EXPECT_EQ(m["pr_auc"].get<double>(), 0.8333333333333333);  // the two rows at 0.8 form one step
  EXPECT_DOUBLE_EQ(m["ece_10"].get<double>(), 0.2);         // bins 1, 8 and 9
  EXPECT_EQ(m["n"], 4);
  EXPECT_EQ(m["positives"], 2);
  EXPECT_EQ(m["at_threshold"]["counts"], json::parse(R"({"fn":0,"fp":1,"tn":1,"tp":2})"));

  // The interval keeps a width even at 0 of 10, and 10 of 10 mirrors it. The upper end just below
  // 1 there is floating-point rounding, compared exactly.
  auto none = wilson_rate(0, 10);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->value, 0.0);
  EXPECT_EQ(none->low, 0.0);
  EXPECT_EQ(none->high, 0.2775327998628892);
  auto all = wilson_rate(10, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->value, 1.0);
  EXPECT_EQ(all->low, 0.7224672001371107);
  EXPECT_EQ(all->high, 0.9999999999999999);
  EXPECT_FALSE(wilson_rate(0, 0));

  EXPECT_EQ(format_rate(rate_json(wilson_rate(105, 120))), "87.5% [80.4%\u201392.3%] n=120");
  EXPECT_EQ(format_rate(json(nullptr)), "\u2013");
  EXPECT_EQ(rate_json(wilson_rate(1, 2)).dump(), R"({"high":0.9054687942657693,"low":0.09453120573423074,"n":2,"value":0.5})");
}

// The unlabelled row is dropped before anything is counted, so n is 0 despite its score of 0.9.
TEST(EvalMetrics, NoLabeledRows) {
  Rows r;
  r.add(0.9, std::nullopt);
  json m = r.metrics();
  EXPECT_EQ(m, json::parse(R"({
    "at_threshold": {"counts": {"fn": 0, "fp": 0, "tn": 0, "tp": 0}, "fpr": null, "precision": null, "recall": null},
    "coverage": null, "ece_10": null, "fpr_by_stratum": {}, "n": 0, "positives": 0, "pr_auc": null,
    "recall_by_builder": {}, "threshold": 0.7})"));
  // Other head names label nothing.
  EXPECT_TRUE(labeled_rows("layout", r.scored).empty());
}

TEST(EvalMetrics, ThresholdStrataBuildersAndCoverage) {
  Rows r;
  r.add(0.70, false, "")                    // a rule score of 70: predicted positive
      .add(0.69, false, "docs")             // 69: not
      .add(0.95, true, "only-positives", "Lovable")
      .add(0.20, true, "docs", "")          // an empty builder name counts as a name
      .add(0.90, true, "docs");             // no builder: not in recall_by_builder
  json m = r.metrics();
  EXPECT_EQ(m["at_threshold"]["counts"], json::parse(R"({"fn":1,"fp":1,"tn":1,"tp":2})"));
  // An empty stratum is listed as "(none)". The rate uses negative rows alone, so docs is 0 of 1
  // although it also holds two positives, and a stratum without negatives gets no entry.
  EXPECT_EQ(m["fpr_by_stratum"]["(none)"]["value"], 1.0);
  EXPECT_EQ(m["fpr_by_stratum"]["docs"]["value"], 0.0);
  EXPECT_FALSE(m["fpr_by_stratum"].contains("only-positives"));
  EXPECT_EQ(m["recall_by_builder"].size(), 2u);
  EXPECT_EQ(m["recall_by_builder"]["Lovable"]["value"], 1.0);
  EXPECT_EQ(m["recall_by_builder"][""]["value"], 0.0);
  EXPECT_TRUE(m["coverage"].is_null());  // no outcomes: the model gave none

  Rows unsure;
  unsure.add(0.5, true, "", {}, "unsure").add(0.5, false, "", {}, "unsure");
  EXPECT_EQ(unsure.metrics()["coverage"], json::parse(R"({"accuracy_when_covered":null,"covered":0.0})"));

  Rows mixed;  // a row without an outcome still counts in n
  mixed.add(0.9, true, "", {}, "positive").add(0.1, true, "", {}, "negative").add(0.5, false);
  json c = mixed.metrics()["coverage"];
  // Two of three rows have a decided outcome. Of those two, the positive is right and the negative
  // wrong, hence 0.5.
  EXPECT_DOUBLE_EQ(c["covered"].get<double>(), 2.0 / 3.0);
  EXPECT_EQ(c["accuracy_when_covered"], 0.5);
}

TEST(EvalMetrics, AllNegativeRows) {
  Rows r;
  r.add(0.8, false).add(0.1, false);
  json m = r.metrics();
  EXPECT_TRUE(m["pr_auc"].is_null());
  EXPECT_TRUE(m["at_threshold"]["recall"].is_null());
  EXPECT_EQ(m["at_threshold"]["fpr"]["value"], 0.5);
  EXPECT_TRUE(m["at_threshold"]["precision"].is_object());
}

TEST(EvalMetrics, CalibrationBinsAtTheEdges) {
  Rows r;
  // Only the choice of bin is clamped, not the score: clamped scores would match their labels and
  // give an error of 0.
  r.add(1.0, true).add(0.0, false).add(-0.5, false).add(1.5, true);
  // s = 1 falls in bin 9, with 1.5; below 0 in bin 0 with 0: |(−0.5)/2| × 2/4 + |(2.5 − 2)/2| × 2/4.
  EXPECT_DOUBLE_EQ(r.metrics()["ece_10"].get<double>(), 0.25);
}

}  // namespace
}  // namespace quorvel::analysis
