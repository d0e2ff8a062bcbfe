/*
 * Checks how fuse_verdict joins the built-in report, an optional ormik result, a list of engine
 * results and a likely line into one verdict. Small builders make the inputs, and a table holds
 * one row for each rule with its expected score, level, sources, builder, basis and line. The
 * later tests cover a report that outranks its head, the line taken from learned corrections, and
 * the JSON form. Learned state is shared between calls, so the test that sets it also clears it.
 */
#include <gtest/gtest.h>

#include "analysis/fusion/fusion.h"
#include "analysis/fusion/learning.h"

namespace quorvel::analysis {
namespace {

// The verdict follows the score with the cuts included in the higher band: 70 is likely, 40 is
// possible, 39 is unlikely.
ProvenanceReport report(uint8_t score, std::optional<std::string_view> platform = std::nullopt) {
  ProvenanceReport r;
  r.score = score;
  r.platform = platform;
  r.verdict = score >= 70 ? Verdict::likely_ai : score >= 40 ? Verdict::possibly_ai : Verdict::unlikely_ai;
  return r;
}

// Keeps the report's own score apart from the head's probability, so a row shows which one was
// used: score 10 with p 0.8 comes out as 80. A label other than positive or negative gets code 1.
ProvenanceReport with_head(uint8_t score, std::string_view label, double p) {
  ProvenanceReport r = report(score);
  uint8_t code = label == "positive" ? 2 : label == "negative" ? 0 : 1;
  r.model = ModelRecord{"m", HeadOutcome{label, p, code}, {}, {}};
  return r;
}

ClaudeResult engine(double p, std::string builder = "") {
  ClaudeResult c;
  c.probability = p;
  c.builder = std::move(builder);
  return c;
}

TEST(FuseVerdict, Table) {
  // The blanks around the name are there to be trimmed, and the case of NONE and Unknown below
  // must not matter.
  const ClaudeResult claude02 = engine(0.2, " Lovable ");
  const ClaudeResult none_builder = engine(0.5, "NONE");
  const ClaudeResult unknown_builder = engine(0.5, "Unknown");
  const ClaudeResult bolt = engine(0.5, "Bolt");
  // The last value is the confidence in the builder: 0.5 is enough, 0.49 is not. The name unknown
  // is ignored even at 0.9.
  const OrmikResult ormik09{0.9, "unknown", 0.9};
  const OrmikResult ormik01{0.1, "", 0};
  const OrmikResult ormik_bolt{0.5, "bolt", 0.5};
  const OrmikResult ormik_low_conf{0.5, "lovable", 0.49};
  const OrmikResult ormik_custom{0.5, "Framer AI", 0.8};
  // Names no builder itself, so the row that uses it takes Lovable from the engine while the basis
  // still becomes declared.
  ProvenanceReport agent = report(78);
  push_evidence(agent.signals, "agent_provenance", EvidenceCategory::builder_fingerprint, "Agent", "", 60);

  struct Case {
    std::string_view what;
    ProvenanceReport report;
    // Null means no ormik result. The pointers refer to the locals above, which must outlive the
    // table.
    const OrmikResult* ormik;
    // An entry with a null result adds neither to the score nor to the sources.
    std::vector<EngineEntry> engines;
    std::optional<uint8_t> line;
    // The expected scores fit a weighted mean, rounded, with weight 2 for the report or head and 3
    // for each other result. For 20, 0.9 and 0.2 that is (40 + 270 + 60) / 8 = 46.25, so 46. With
    // a named builder or declared provenance the report's score is a floor: 90 stays 90 although
    // the mean is 33.75.
    uint8_t score;
    // 0 is likely, 1 possible, 2 no strong signs. When the head stands alone its label counts as
    // well, so a negative head at 80 still gives 2.
    uint8_t level;
    std::string_view label;
    std::vector<std::string_view> sources;
    std::optional<std::string> builder;
    VerdictBasis basis;
    // The line really applied: a given 60 is raised to 70, and 85 is set aside for 70 when a
    // builder is named or provenance is declared.
    uint8_t line_used;
  };
  const Case cases[] = {
      {"built-in alone", report(55), nullptr, {{"claude", nullptr}}, std::nullopt, 55, 1, "Possibly vibe coded",
       {"heuristics"}, std::nullopt, VerdictBasis::indirect, 70},
      {"ormik lifts to 70", report(40), &ormik09, {}, std::nullopt, 70, 0, "Likely AI-built",
       {"heuristics", "ormik"}, std::nullopt, VerdictBasis::indirect, 70},
      {"40 is possible", report(40), nullptr, {}, std::nullopt, 40, 1, "Possibly vibe coded", {"heuristics"},
       std::nullopt, VerdictBasis::indirect, 70},
      {"floor of a named builder", report(90, "Bolt"), &ormik01, {{"claude", &claude02}}, 85, 90, 0,
       "Likely AI-built", {"heuristics", "ormik", "claude"}, "Bolt", VerdictBasis::fingerprint, 70},
      {"learned line 80 lowers 75", report(75), nullptr, {}, 80, 75, 1, "Possibly vibe coded", {"heuristics"},
       std::nullopt, VerdictBasis::indirect, 80},
      {"line never below 70", report(72), nullptr, {}, 60, 72, 0, "Likely AI-built", {"heuristics"}, std::nullopt,
       VerdictBasis::indirect, 70},
      {"head negative at 0.8", with_head(10, "negative", 0.8), nullptr, {{"claude", nullptr}}, std::nullopt, 80, 2,
       "No strong AI signs", {"local model"}, std::nullopt, VerdictBasis::indirect, 70},
      {"head positive at 0.65", with_head(10, "positive", 0.65), nullptr, {}, std::nullopt, 65, 1,
       "Possibly vibe coded", {"local model"}, std::nullopt, VerdictBasis::indirect, 70},
      {"head unsure", with_head(10, "unsure", 0.9), nullptr, {}, std::nullopt, 90, 1, "Possibly vibe coded",
       {"local model"}, std::nullopt, VerdictBasis::indirect, 70},
      {"head with another engine follows the score", with_head(10, "negative", 0.8), nullptr,
       {{"local_model", &bolt}}, std::nullopt, 62, 1, "Possibly vibe coded", {"local model", "local_model"}, "Bolt",
       VerdictBasis::indirect, 70},
      {"ormik unknown, engine builder trimmed", report(20), &ormik09, {{"claude", &claude02}}, std::nullopt, 46, 1,
       "Possibly vibe coded", {"heuristics", "ormik", "claude"}, "Lovable", VerdictBasis::indirect, 70},
      {"engine builders none and unknown ignored", report(50), nullptr,
       {{"claude", &none_builder}, {"openai", &unknown_builder}, {"local_model", &bolt}}, std::nullopt, 50, 1,
       "Possibly vibe coded", {"heuristics", "claude", "openai", "local_model"}, "Bolt", VerdictBasis::indirect, 70},
      {"ormik builder mapped", report(50), &ormik_bolt, {}, std::nullopt, 50, 1, "Possibly vibe coded",
       {"heuristics", "ormik"}, "Bolt", VerdictBasis::indirect, 70},
      {"ormik builder below confidence", report(50), &ormik_low_conf, {{"claude", &claude02}}, std::nullopt, 39, 2,
       "No strong AI signs", {"heuristics", "ormik", "claude"}, "Lovable", VerdictBasis::indirect, 70},
      {"ormik builder kept as given", report(50), &ormik_custom, {}, std::nullopt, 50, 1, "Possibly vibe coded",
       {"heuristics", "ormik"}, "Framer AI", VerdictBasis::indirect, 70},
      {"agent provenance declared", agent, nullptr, {{"claude", &claude02}}, 85, 78, 0, "Likely AI-built",
       {"heuristics", "claude"}, "Lovable", VerdictBasis::declared, 70},
  };
  // The line is passed in explicitly, which keeps learned state out of these rows.
  for (const Case& c : cases) {
    FusedVerdict v = fuse_verdict(c.report, c.ormik, c.engines, c.line);
    EXPECT_EQ(v.score, c.score) << c.what;
    EXPECT_EQ(v.level, c.level) << c.what;
    EXPECT_EQ(v.label, c.label) << c.what;
    EXPECT_EQ(v.sources, c.sources) << c.what;
    EXPECT_EQ(v.builder, c.builder) << c.what;
    EXPECT_EQ(v.basis, c.basis) << c.what;
    EXPECT_EQ(v.line, c.line_used) << c.what;
  }
}

TEST(FuseVerdict, HeadLikelyReportWithBuilderKeepsLikely) {
  // The head says negative, but the report names a builder and is likely itself: band 0.
  ProvenanceReport r = with_head(88, "negative", 0.3);
  // The named builder makes the report's 88 a floor over the head's 30.
  r.platform = "Lovable";
  FusedVerdict v = fuse_verdict(r, nullptr, {}, std::nullopt);
  EXPECT_EQ(v.score, 88);  // floor
  EXPECT_EQ(v.level, 0);
  EXPECT_EQ(v.basis, VerdictBasis::fingerprint);
}

TEST(FuseVerdict, ReadsTheLearnedLine) {
  IndirectCorrections c;
  // The scores are 72, 74 and 76, and the learned line lands one above the highest, at 77.
  for (int i = 0; i < 3; ++i) c["h" + std::to_string(i)] = IndirectCorrection{false, uint8_t(72 + 2 * i), 10};
  ASSERT_EQ(learning_snapshot(c, std::nullopt, true).state.line, 77);
  // Leaving out the fourth argument makes fuse_verdict use the line learned by the snapshot above.
  FusedVerdict v = fuse_verdict(report(75), nullptr, {{"claude", nullptr}});
  EXPECT_EQ(v.line, 77);
  EXPECT_EQ(v.level, 1);
  // An empty set of corrections clears the learned line, so it cannot leak into other tests. At 75
  // the level is then 0 again.
  learning_snapshot({}, std::nullopt, true);
  EXPECT_EQ(fuse_verdict(report(75), nullptr, {}).level, 0);
}

TEST(FuseVerdict, Json) {
  // The builder is written as platform and the line as likely_from, with the keys in alphabetical
  // order.
  FusedVerdict v = fuse_verdict(report(90, "Bolt"), nullptr, {}, std::nullopt);
  EXPECT_EQ(base::dump_compact(report_json(v)),
            R"({"evidence":"fingerprint","likely_from":70,"platform":"Bolt","score":90,"sources":["heuristics"],)"
            R"("verdict":"likely_ai","verdict_label":"Likely AI-built"})");
}

}  // namespace
}  // namespace quorvel::analysis
