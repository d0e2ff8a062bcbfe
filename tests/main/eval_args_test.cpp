/*
 * Checks how the eval and features arguments become typed options. One test gives parse_threshold
 * a ready option map, the other sends whole argument lists through both parsers. Missing or
 * unexpected arguments bring the usage text with the error, while a bad threshold value gives the
 * message alone.
 */
#include "main/eval_args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/usage.h"

namespace qm = quorvel::main;

namespace {

TEST(EvalArgs, Thresholds) {
  struct Case {
    std::optional<std::string> text;
    std::optional<double> value;
    std::string error;
  };
  // Percentages become fractions, so "55" gives 0.55, and an absent option gives 0.7. Text that
  // reads as a number but lies outside 0 to 100, NaN and inf included, gets the range message;
  // text that is not plainly a number, such as "", " 5" or "0x10", gets the other one.
  const Case cases[] = {
      {std::nullopt, 0.7, ""},
      {"55", 0.55, ""},
      {"0", 0.0, ""},
      {"100", 1.0, ""},
      {"12.5", 0.125, ""},
      {"1e1", 0.1, ""},
      {"101", std::nullopt, "--threshold-slop must be from 0 to 100"},
      {"-1", std::nullopt, "--threshold-slop must be from 0 to 100"},
      {"NaN", std::nullopt, "--threshold-slop must be from 0 to 100"},
      {"inf", std::nullopt, "--threshold-slop must be from 0 to 100"},
      {"abc", std::nullopt, "--threshold-slop must be a number from 0 to 100"},
      {"", std::nullopt, "--threshold-slop must be a number from 0 to 100"},
      {" 5", std::nullopt, "--threshold-slop must be a number from 0 to 100"},
      {"0x10", std::nullopt, "--threshold-slop must be a number from 0 to 100"},
  };
  for (const Case& c : cases) {
    qm::ToolOptions options;
    // An absent option stays out of the map, which differs from an empty value: the first takes
    // the default, the second is refused.
    if (c.text) options["--threshold-slop"] = *c.text;
    auto t = qm::parse_threshold(options, "--threshold-slop");
    if (c.value) {
      ASSERT_TRUE(t) << *c.text;
      // The comparison is exact, so a change in how the percentage is scaled can fail here through
      // rounding alone.
      EXPECT_EQ(*t, *c.value);
    } else {
      ASSERT_FALSE(t) << *c.text;
      EXPECT_EQ(t.error().to_string(), c.error);
    }
  }
}

TEST(EvalArgs, OptionsOfEvalAndFeatures) {
  using Args = std::vector<std::string>;
  // No --threshold-slop is given, so that field shows the default beside the parsed 0.55.
  auto eval = qm::parse_eval_args(Args{"--gold", "g.jsonl", "--split", "test", "--threshold-ai", "55", "--json"});
  ASSERT_TRUE(eval) << eval.error().to_string();
  EXPECT_EQ(eval->gold, "g.jsonl");
  EXPECT_EQ(eval->split, "test");
  EXPECT_EQ(eval->threshold_ai, 0.55);
  EXPECT_EQ(eval->threshold_slop, 0.7);
  EXPECT_TRUE(eval->json);
  const std::string usage(qm::kUsageText);
  EXPECT_EQ(qm::parse_eval_args(Args{"--json"}).error().to_string(), "eval needs --gold <file>\n\n" + usage);
  EXPECT_EQ(qm::parse_eval_args(Args{"--gold", "g", "--threshold-spoof", "x"}).error().to_string(),
            "--threshold-spoof must be a number from 0 to 100");

  auto features = qm::parse_features_args(Args{"--gold", "g.jsonl", "--out", "rows.jsonl"});
  ASSERT_TRUE(features);
  EXPECT_EQ(features->out, "rows.jsonl");
  // For features a missing --out is no error; the field just stays empty.
  EXPECT_FALSE(qm::parse_features_args(Args{"--gold", "g.jsonl"})->out);
  EXPECT_EQ(qm::parse_features_args(Args{}).error().to_string(), "features needs --gold <file>\n\n" + usage);
  // The --json flag belongs to eval alone, so features refuses it.
  EXPECT_EQ(qm::parse_features_args(Args{"--gold", "g", "--json"}).error().to_string(),
            "unexpected argument --json\n\n" + usage);
}

}  // namespace
