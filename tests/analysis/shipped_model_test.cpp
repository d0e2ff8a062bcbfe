// The shipped model bundle (models/tier1.json) against what its trainer said: for each row of the trainer's
// outcome table (features the bundle reads, and the probability and label the trainer computed with scikit-learn
// per head), the browser's head gives the same probability and the same label.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "analysis/model/features.h"
#include "analysis/model/heads.h"
#include "analysis/model/model_bundle.h"
#include "base/json.h"
#include "test_support/run_process.h"

namespace quorvel::analysis {
namespace {

const std::filesystem::path kBundle = QUORVEL_SOURCE_DIR "/models/tier1.json";
const std::filesystem::path kOutcomes = QUORVEL_SOURCE_DIR "/tests/fixtures/model/tier1_outcomes.json";

base::json read_outcomes() {
  std::ifstream in(kOutcomes);
  return base::json::parse(in);
}

// The program's feature vector with the row's values in place and every other feature missing.
std::vector<float> feature_vector_of(const base::json& values) {
  const std::vector<std::string> names = feature_names();
  std::vector<float> out(names.size(), std::numeric_limits<float>::quiet_NaN());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (auto it = values.find(names[i]); it != values.end()) out[i] = static_cast<float>(it->get<double>());
  return out;
}

TEST(ShippedModel, LoadsUnderTheSizeLimitWithTheTrainersId) {
  ASSERT_TRUE(std::filesystem::is_regular_file(kBundle));
  EXPECT_LT(std::filesystem::file_size(kBundle), kModelBundleMaxBytes);
  auto bundle = read_model_bundle_file(kBundle);
  ASSERT_TRUE(bundle) << bundle.error().to_string();
  EXPECT_EQ(bundle->id, read_outcomes()["bundle"].get<std::string>());
  // Every input name of the bundle is one the program produces: none reads as missing by a rename.
  for (const auto& position : bundle->input_map) EXPECT_TRUE(position.has_value());
}

TEST(ShippedModel, HeadsGiveTheTrainersProbabilityAndLabel) {
  auto bundle = read_model_bundle_file(kBundle);
  ASSERT_TRUE(bundle) << bundle.error().to_string();
  const base::json table = read_outcomes();
  ASSERT_FALSE(table["rows"].empty());
  for (const auto& row : table["rows"]) {
    const std::vector<double> input = model_input(*bundle, feature_vector_of(row["features"]));
    for (const char* head : {"ai_built", "slop", "spoof"}) {
      const HeadOutcome got = head_outcome(*bundle, input, head);
      SCOPED_TRACE(row["id"].get<std::string>() + " " + head);
      if (!row["heads"].contains(head)) {
        EXPECT_EQ(got.code, 3) << "a head the trainer left out is absent";
        continue;
      }
      const base::json& want = row["heads"][head];
      EXPECT_NEAR(got.p, want["p"].get<double>(), 1e-9);
      EXPECT_EQ(std::string(got.label), want["label"].get<std::string>());
    }
  }
}

// The executable with the shipped bundle named: the report's "local" object carries the bundle's id and the heads
// it ships, and only those.
TEST(ShippedModel, ScanReportsTheBundleAndItsHeads) {
  auto bundle = read_model_bundle_file(kBundle);
  ASSERT_TRUE(bundle) << bundle.error().to_string();
  test::ProcessOptions options;
  options.env["QUORVEL_MODEL"] = kBundle.string();
  for (const char* page : {"kit-proton.html", "human-vite-app.html"}) {
    SCOPED_TRACE(page);
    const std::string file = QUORVEL_FIXTURES "/gold/pages/" + std::string(page);
    auto r = test::run_quorvel({"scan", "--file", file, "--url", "https://example.test/", "--json"}, options);
    ASSERT_TRUE(r.exited(0)) << r.err;
    const base::json local = base::json::parse(r.out)["report"]["local"];
    EXPECT_EQ(local["model"], bundle->id);
    for (const char* head : {"ai_built", "slop", "spoof"})
      EXPECT_EQ(local.contains(head), bundle->heads.contains(head)) << head;
  }
}

}  // namespace
}  // namespace quorvel::analysis
