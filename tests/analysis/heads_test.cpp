#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "analysis/model/features.h"
#include "analysis/model/heads.h"
#include "analysis/pipeline/provenance.h"

namespace quorvel::analysis {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ModelBundle load(std::string_view heads, std::string_view features = R"(["fp.host_builder"])") {
  auto b = load_model_bundle(std::string(R"({"format":"quorvel-tier1","version":1,"features":)") +
                             std::string(features) + R"(,"heads":)" + std::string(heads) + "}");
  EXPECT_TRUE(b) << b.error().to_string();
  return b ? std::move(*b) : ModelBundle{};
}

// One split on input 0 at threshold 0.5 with the given missing handling: left leaf -1, right leaf +1.
ModelBundle split(std::string_view missing_type, bool default_left) {
  return load(std::string(R"({"ai_built":{"trees":[{"split_feature":0,"threshold":0.5,"missing_type":")") +
              std::string(missing_type) + R"(","default_left":)" + (default_left ? "true" : "false") +
              R"(,"left_child":{"leaf_value":-1},"right_child":{"leaf_value":1}}]}})");
}

double raw(const ModelBundle& b, std::vector<double> input) { return head_raw_score(b.heads.at("ai_built"), input); }

TEST(ModelHeads, MissingValuesFollowTheSplitsMissingType) {
  struct Case {
    std::string_view missing_type;
    bool default_left;
    std::vector<double> input;
    double expected;
  };
  const Case cases[] = {
      {"None", false, {kNaN}, -1},   // missing compares as 0.0
      {"None", false, {}, -1},       // an input beyond the vector reads as missing
      {"None", false, {0.7}, 1},
      {"Zero", false, {kNaN}, 1},    // missing becomes 0.0, which takes the default direction
      {"Zero", true, {kNaN}, -1},
      {"Zero", false, {0.0}, 1},     // a present 0.0 or 1e-36 too
      {"Zero", false, {1e-36}, 1},
      {"Zero", false, {-1e-35}, -1}, // outside the zero band: compared with the threshold
      {"Zero", false, {1e-34}, -1},
      {"NaN", false, {kNaN}, 1},     // missing takes the default direction
      {"NaN", true, {kNaN}, -1},
      {"NaN", false, {0.0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(raw(split(c.missing_type, c.default_left), c.input), c.expected)
        << c.missing_type << " " << c.default_left << " " << (c.input.empty() ? -9 : c.input[0]);
  }
}

TEST(ModelHeads, OutcomeLines) {
  // A head without trees scores its base score; p = 1 / (e^−raw + 1).
  auto at_p = [](double p, std::string_view conformal = "") {
    const double raw = std::log(p / (1 - p));
    return std::string(R"({"slop":{"trees":[],"base_score":)") + fmt::format("{:.17g}", raw) +
           (conformal.empty() ? "" : std::string(R"(,"conformal":)") + std::string(conformal)) + "}}";
  };
  struct Case {
    double p;
    std::string_view conformal;
    std::string_view label;
    uint8_t code;
  };
  const Case cases[] = {
      {0.71, "", "positive", 2},  {0.69, "", "unsure", 1}, {0.41, "", "unsure", 1}, {0.39, "", "negative", 0},
      {0.9, R"({"q_pos":1,"q_neg":1})", "unsure", 1},        // both hold
      {0.5, R"({"q_pos":0,"q_neg":0})", "unsure", 1},        // neither holds
      {0.9, R"({"q_pos":0.2,"q_neg":0.1})", "positive", 2},
      {0.05, R"({"q_pos":0.2,"q_neg":0.1})", "negative", 0},
  };
  for (const Case& c : cases) {
    ModelBundle b = load(at_p(c.p, c.conformal));
    HeadOutcome o = head_outcome(b, std::vector<double>{}, "slop");
    EXPECT_EQ(o.label, c.label) << c.p << " " << c.conformal;
    EXPECT_EQ(o.code, c.code) << c.p << " " << c.conformal;
    EXPECT_NEAR(o.p, c.p, 1e-12);
  }
  // The exact lines.
  EXPECT_EQ(outcome_for_probability(0.7, std::nullopt).label, "positive");
  EXPECT_EQ(outcome_for_probability(0.4, std::nullopt).label, "unsure");
  EXPECT_EQ(outcome_for_probability(kNaN, std::nullopt).label, "unsure");
  EXPECT_EQ(outcome_for_probability(1.0, Conformal{0, 0}).label, "positive");
  EXPECT_EQ(outcome_for_probability(0.0, Conformal{0, 0}).label, "negative");
  EXPECT_EQ(outcome_for_probability(0.3, Conformal{0.7, 0.3}).label, "unsure");  // both hold
  // q_pos = q_neg = 0: only p exactly 1 or exactly 0 decides.
  ModelBundle strict = load(R"({"slop":{"trees":[],"base_score":800,"conformal":{"q_pos":0,"q_neg":0}}})");
  EXPECT_EQ(head_outcome(strict, std::vector<double>{}, "slop").label, "positive");
  // Platt calibration applies to the raw score: a × raw + b = 2 × 0 + 10.
  ModelBundle platt = load(R"({"slop":{"trees":[],"calibration":{"a":2,"b":10}}})");
  EXPECT_NEAR(head_outcome(platt, std::vector<double>{}, "slop").p, 1 / (std::exp(-10.0) + 1), 1e-15);
  // The bundle lacks the head: code 3.
  EXPECT_EQ(head_outcome(platt, std::vector<double>{}, "spoof").code, 3);
  // A NaN raw score (an infinite leaf sum times a zero Platt slope) gives p NaN and "unsure" in both forms.
  ModelBundle nan = load(R"({"slop":{"trees":[{"leaf_value":1e308},{"leaf_value":1e308}],"calibration":{"a":0,"b":0}},
      "spoof":{"trees":[{"leaf_value":1e308},{"leaf_value":1e308}],"calibration":{"a":0,"b":0},
      "conformal":{"q_pos":0.5,"q_neg":0.5}}})");
  HeadOutcome s = head_outcome(nan, std::vector<double>{}, "slop");
  EXPECT_TRUE(std::isnan(s.p));
  EXPECT_EQ(s.label, "unsure");
  EXPECT_EQ(head_outcome(nan, std::vector<double>{}, "spoof").label, "unsure");
}

TEST(ModelHeads, InputFollowsTheBundlesFeatureList) {
  ModelBundle b = load(R"({"ai_built":{"trees":[]}})", R"(["ai.wordpress","nope","page.words_log2"])");
  std::vector<float> features(kFeatureCount, 0.0f);
  features[38] = -15.0f;  // ai.wordpress
  features[86] = 0.1f;    // page.words_log2
  std::vector<double> input = model_input(b, features);
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(input[0], -15.0);
  EXPECT_TRUE(std::isnan(input[1]));
  EXPECT_EQ(input[2], static_cast<double>(0.1f));
  // A position beyond a shorter vector reads as missing.
  EXPECT_TRUE(std::isnan(model_input(b, std::vector<float>(10, 1.0f))[2]));
}

// A bundle whose slop and spoof heads give fixed probabilities (no trees, base scores only).
ModelBundle fixed_heads(double slop_p, double spoof_p, std::string_view spoof_conformal) {
  return load(fmt::format(R"({{"ai_built":{{"trees":[]}},"slop":{{"trees":[],"base_score":{:.17g}}},
      "spoof":{{"trees":[],"base_score":{:.17g},"conformal":{}}}}})",
                          std::log(slop_p / (1 - slop_p)), std::log(spoof_p / (1 - spoof_p)), spoof_conformal));
}

TEST(ModelHeads, RaisesOfTheSlopAndSpoofLevels) {
  ProvenanceReport r;
  r.slop.level = 1;
  r.slop.score = 52;
  r.spoof.level = 0;
  r.spoof.score = 10;
  // Slop positive at 0.93; spoof unsure at 0.9 (neither conformal test holds).
  apply_model_heads(r, fixed_heads(0.93, 0.9, R"({"q_pos":0,"q_neg":0})"));
  ASSERT_TRUE(r.model);
  EXPECT_EQ(r.model->model, "tier1");
  EXPECT_EQ(r.model->ai_built.code, 1);  // p 0.5
  EXPECT_EQ(r.slop.level, 2);
  EXPECT_EQ(r.slop.label, "Likely mass-produced");
  EXPECT_EQ(r.slop.score, 93);
  EXPECT_EQ(r.spoof.level, 1);
  EXPECT_EQ(r.spoof.label, "Possible impersonation");
  EXPECT_EQ(r.spoof.score, 69);
  // The ai_built outcome changes nothing in the report itself.
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.verdict, Verdict::unlikely_ai);

  // A negative spoof outcome changes nothing; a spoof level already raised is never touched; a slop head
  // below the slop level changes nothing.
  ProvenanceReport q;
  q.slop.level = 2;
  q.slop.score = 80;
  q.slop.label = "kept";
  q.spoof.level = 0;
  q.spoof.label = "kept";
  apply_model_heads(q, fixed_heads(0.5, 0.05, R"({"q_pos":0.1,"q_neg":0.1})"));
  EXPECT_EQ(q.slop.level, 2);
  EXPECT_EQ(q.slop.label, "kept");
  EXPECT_EQ(q.slop.score, 80);
  EXPECT_EQ(q.spoof.level, 0);
  EXPECT_EQ(q.spoof.label, "kept");
  ProvenanceReport s;
  s.spoof.level = 2;
  s.spoof.score = 90;
  apply_model_heads(s, fixed_heads(0.5, 0.99, R"({"q_pos":0.1,"q_neg":0.1})"));
  EXPECT_EQ(s.spoof.level, 2);
  EXPECT_EQ(s.spoof.score, 90);
  // Slop unsure at 0.5 on a page of level 0: "Some signs of mass production", score max(0, 50).
  EXPECT_EQ(s.slop.level, 1);
  EXPECT_EQ(s.slop.label, "Some signs of mass production");
  EXPECT_EQ(s.slop.score, 50);

  // Without a spoof head the spoof result is left alone.
  ProvenanceReport t;
  t.spoof.label = "kept";
  apply_model_heads(t, load(R"({"slop":{"trees":[]}})"));
  EXPECT_EQ(t.model->spoof.code, 3);
  EXPECT_EQ(t.spoof.level, 0);
  EXPECT_EQ(t.spoof.label, "kept");
}

}  // namespace
}  // namespace quorvel::analysis

namespace quorvel::analysis {
namespace {

TEST(ModelHeads, AnalysisRunsTheHeadsOnlyWithABundle) {
  PageInput page{"https://x.lovable.app/", R"(<div id="root" data-lov-id="a"></div>)", {}, {}, std::nullopt};
  EXPECT_FALSE(analyze_provenance(page, nullptr).model);
  // One tree on fp.data-lov-id: 60 goes right (+3), so p = 1 / (e^−3 + 1).
  ModelBundle b = load(R"({"ai_built":{"trees":[{"split_feature":0,"threshold":1,"left_child":{"leaf_value":-3},
      "right_child":{"leaf_value":3}}]}})", R"(["fp.data-lov-id"])");
  b.id = "test-bundle";
  ProvenanceReport r = analyze_provenance(page, &b);
  ASSERT_TRUE(r.model);
  EXPECT_EQ(r.model->model, "test-bundle");
  EXPECT_EQ(r.model->ai_built.label, "positive");
  EXPECT_DOUBLE_EQ(r.model->ai_built.p, 1 / (std::exp(-3.0) + 1));
  EXPECT_EQ(r.model->slop.code, 3);
  EXPECT_EQ(r.model->spoof.code, 3);
}

}  // namespace
}  // namespace quorvel::analysis
