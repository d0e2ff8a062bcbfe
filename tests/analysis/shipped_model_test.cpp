// The shipped model bundle (models/tier1.json), as the trainer wrote it and as an installed browser runs it.
//
// ShippedModel: for each row of the trainer's outcome table (features the bundle reads, and the probability and
// label the trainer computed with scikit-learn per head), the browser's head gives the same probability and the
// same label. No bundle ships while none of its heads earns its place (models/README.md); these then skip.
//
// InstalledModel: the built executable with nothing named, so that it finds the bundle where an installed
// browser does (models/tier1.json beside itself, which the build puts there from the source), judges genuine
// pages at every kind of address as none of an impersonation, and a kit alike at every ordinary address: a
// head that learned an address in place of the page fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "analysis/model/features.h"
#include "analysis/model/heads.h"
#include "analysis/model/model_bundle.h"
#include "base/json.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::analysis {
namespace {

const std::filesystem::path kBundle = QUORVEL_SOURCE_DIR "/models/tier1.json";
const std::filesystem::path kOutcomes = QUORVEL_SOURCE_DIR "/tests/fixtures/model/tier1_outcomes.json";
const std::filesystem::path kBesideExecutable = QUORVEL_BINARY_DIR "/src/main/models/tier1.json";
const std::filesystem::path kPages = QUORVEL_FIXTURES "/model";

base::json read_outcomes() {
  std::ifstream in(kOutcomes);
  return base::json::parse(in);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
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
  if (!std::filesystem::exists(kBundle)) {
    EXPECT_FALSE(std::filesystem::exists(kOutcomes)) << "an outcome table without its bundle";
    GTEST_SKIP() << "no model bundle ships";
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(kBundle));
  EXPECT_LT(std::filesystem::file_size(kBundle), kModelBundleMaxBytes);
  auto bundle = read_model_bundle_file(kBundle);
  ASSERT_TRUE(bundle) << bundle.error().to_string();
  EXPECT_EQ(bundle->id, read_outcomes()["bundle"].get<std::string>());
  // Every input name of the bundle is one the program produces: none reads as missing by a rename.
  for (const auto& position : bundle->input_map) EXPECT_TRUE(position.has_value());
}

TEST(ShippedModel, HeadsGiveTheTrainersProbabilityAndLabel) {
  if (!std::filesystem::exists(kBundle)) GTEST_SKIP() << "no model bundle ships";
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

// ---- The executable as installed ----

// A home of its own and no bundle named: the executable finds what an installed browser would find.
test::ProcessOptions as_installed(const test::TempDir& home) {
  test::ProcessOptions o;
  o.env["HOME"] = home.path().string();
  o.unset_env = {"XDG_DATA_HOME", "QUORVEL_MODEL", "TOLVINA_MODEL", "PLONIX_MODEL", "QUORVEL_PROFILE_DIR"};
  return o;
}

struct Judged {
  std::string spoof_level;
  std::optional<std::string> model;  // the bundle's id, when one was loaded
};

Judged scan_as_installed(const test::TempDir& home, const std::string& page, const std::string& url) {
  auto r = test::run_quorvel({"scan", "--file", (kPages / page).string(), "--url", url, "--json"}, as_installed(home));
  EXPECT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(r.err, "") << "the bundle found is loaded without complaint";
  if (!r.exited(0)) return {};
  const base::json report = base::json::parse(r.out)["report"];
  Judged out{report["spoof"]["level"].get<std::string>(), std::nullopt};
  if (report.contains("local")) out.model = report["local"]["model"].get<std::string>();
  return out;
}

// The ordinary domain's hosts a genuine site serves at (its documentation, mail, sign-in and main hosts), and
// a free host.
constexpr const char* kOrdinaryHosts[] = {"https://docs.harbourwiki.org/", "https://webmail.harbourwiki.org/",
                                          "https://login.harbourwiki.org/", "https://www.harbourwiki.org/"};
constexpr const char* kFreeHost = "https://harbourwiki.github.io/";

TEST(InstalledModel, TheBuildCarriesTheShippedBundleBesideTheExecutable) {
  ASSERT_EQ(std::filesystem::exists(kBesideExecutable), std::filesystem::exists(kBundle));
  std::optional<std::string> shipped_id;
  if (std::filesystem::exists(kBundle)) {
    EXPECT_EQ(read_bytes(kBesideExecutable), read_bytes(kBundle));
    auto bundle = read_model_bundle_file(kBundle);
    ASSERT_TRUE(bundle) << bundle.error().to_string();
    shipped_id = bundle->id;
  }
  test::TempDir home;
  EXPECT_EQ(scan_as_installed(home, "genuine-docs.html", kOrdinaryHosts[0]).model, shipped_id)
      << "the executable loads the bundle beside it, and none when none ships";
}

TEST(InstalledModel, GenuinePagesAreNoImpersonationAtAnyAddress) {
  test::TempDir home;
  for (const char* page : {"genuine-docs.html", "genuine-sign-in.html"}) {
    for (const char* path : {"", "login", "account/sign-in"}) {
      std::vector<std::string> urls;
      for (const char* host : kOrdinaryHosts) urls.push_back(std::string(host) + path);
      urls.push_back(std::string(kFreeHost) + path);
      for (const std::string& url : urls) {
        SCOPED_TRACE(std::string(page) + " at " + url);
        EXPECT_EQ(scan_as_installed(home, page, url).spoof_level, "none");
      }
    }
  }
}

// The kit names PayPal beside a password form that posts to another site: at every ordinary address the page
// alone decides, so its level is the same at each (on free hosting the address adds its own rule).
TEST(InstalledModel, AKitIsJudgedAlikeAtEveryOrdinaryAddress) {
  test::TempDir home;
  const std::string at_www = scan_as_installed(home, "kit-paypal.html", "https://www.harbourwiki.org/").spoof_level;
  EXPECT_EQ(at_www, "some");
  for (const char* host : kOrdinaryHosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(scan_as_installed(home, "kit-paypal.html", std::string(host) + "signin").spoof_level, at_www);
  }
  EXPECT_EQ(scan_as_installed(home, "kit-paypal.html", std::string(kFreeHost) + "signin").spoof_level, "high");
}

}  // namespace
}  // namespace quorvel::analysis
