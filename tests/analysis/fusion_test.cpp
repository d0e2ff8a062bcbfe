#include <gtest/gtest.h>

#include "analysis/fusion.h"

namespace quorvel::analysis {
namespace {

ProvenanceReport report(uint8_t score, std::optional<std::string_view> platform = std::nullopt) {
  ProvenanceReport r;
  r.score = score;
  r.platform = platform;
  r.verdict = score >= 70 ? Verdict::likely_ai : score >= 40 ? Verdict::possibly_ai : Verdict::unlikely_ai;
  return r;
}

TEST(FuseVerdict, HeuristicsAlone) {
  FusedVerdict v = fuse_verdict(report(55), nullptr, {{"claude", nullptr}});
  EXPECT_EQ(v.score, 55);
  EXPECT_EQ(v.level, 1);
  EXPECT_EQ(v.label, "Possibly vibe coded");
  EXPECT_EQ(v.sources, (std::vector<std::string_view>{"heuristics"}));
  EXPECT_EQ(v.basis, VerdictBasis::indirect);
  EXPECT_EQ(v.line, 70);
  base::json j = report_json(v);
  EXPECT_EQ(j["verdict"], "possibly_ai");
  EXPECT_EQ(j["evidence"], "indirect");
  EXPECT_TRUE(j["platform"].is_null());
  EXPECT_EQ(j["likely_from"], 70);
}

TEST(FuseVerdict, EnginesAveragedWithFloorForNamedBuilder) {
  OrmikResult ormik{0.9, "unknown", 0.9};
  EXPECT_EQ(fuse_verdict(report(40), &ormik, {}).score, 70);
  ClaudeResult claude{0.2, "", " Lovable ", "", {}, "", std::nullopt};
  OrmikResult low{0.1, "", 0};
  FusedVerdict v = fuse_verdict(report(90, "Bolt"), &low, {{"claude", &claude}}, 85);
  EXPECT_EQ(v.score, 90);
  EXPECT_EQ(v.level, 0);
  EXPECT_EQ(v.basis, VerdictBasis::fingerprint);
  EXPECT_EQ(v.line, 70);
  EXPECT_EQ(v.builder, "Bolt");
  FusedVerdict w = fuse_verdict(report(20), &ormik, {{"claude", &claude}});
  EXPECT_EQ(w.builder, "Lovable");
}

TEST(FuseVerdict, LearnedLineLowersTheBand) {
  FusedVerdict v = fuse_verdict(report(75), nullptr, {}, 80);
  EXPECT_EQ(v.level, 1);
  EXPECT_EQ(v.label, "Possibly vibe coded");
}

TEST(FuseVerdict, HeadOnly) {
  ProvenanceReport r = report(10);
  r.model = ModelRecord{"m", HeadOutcome{"negative", 0.8, 0}, {}, {}};
  FusedVerdict v = fuse_verdict(r, nullptr, {{"claude", nullptr}});
  EXPECT_EQ(v.score, 80);
  EXPECT_EQ(v.level, 2);
  EXPECT_EQ(v.sources, (std::vector<std::string_view>{"local model"}));
}

}  // namespace
}  // namespace quorvel::analysis
