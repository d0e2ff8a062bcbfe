/*
 * Turns single findings into a score, a verdict and a builder name, then checks whole pages and
 * the comparison of two reports. push_evidence collects findings, and score_evidence sorts them,
 * sums their weights, applies caps and floors and maps the sum to 0 to 100. analyze runs the full
 * path from HTML to report, and judged_worse decides which of two finished reports counts.
 */
#include <gtest/gtest.h>

#include <thread>

#include "analysis/core/evidence.h"
#include "analysis/core/score.h"
#include "analysis/pipeline/provenance.h"
#include "analysis/report/report_json.h"
#include "page_helpers.h"

namespace quorvel::analysis::testing {
namespace {

using C = EvidenceCategory;

TEST(WeightToScore, Curve) {
  struct Row { int64_t sum; int score; };
  // The values fit 100 × (1 − e^(−sum/40)), rounded, with 0 for sums below zero: 48 gives 69.9, so
  // 70. The neighbouring sums 20 and 21, and 47 and 48, lie on either side of a change of verdict.
  for (Row r : {Row{-5, 0}, Row{0, 0}, Row{20, 39}, Row{21, 41}, Row{47, 69}, Row{48, 70}, Row{60, 78}, Row{211, 99},
                Row{212, 100}, Row{100000, 100}}) {
    EXPECT_EQ(weight_to_score(r.sum), r.score) << r.sum;
  }
}

TEST(PushEvidence, FirstFindingUnderAnIdWins) {
  EvidenceList list;
  push_evidence(list, "glass", C::stock_design, "first", "a", 4);
  // Neither the greater weight nor the builder of the second finding is taken over, so the order
  // in which findings are pushed matters.
  push_evidence(list, "glass", C::stock_design, "second", "b", 40, "Lovable");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].label, "first");
  EXPECT_EQ(list[0].weight, 4);
  EXPECT_EQ(list[0].category_name, "Stock design");
  EXPECT_FALSE(list[0].builder.has_value());
}

// Label and detail are missing here because the sums and caps under test do not depend on them;
// score() fills in placeholders.
struct Item {
  std::string_view id;
  C category;
  int32_t weight;
  std::optional<std::string_view> builder = std::nullopt;
};

ScoredEvidence score(const std::vector<Item>& items, EvidenceList* out = nullptr) {
  EvidenceList list;
  for (const Item& i : items) push_evidence(list, i.id, i.category, "l", "d", i.weight, i.builder);
  ScoredEvidence s = score_evidence(list);
  // Copied after scoring, because score_evidence sorts the list in place and callers want to see
  // that order.
  if (out) *out = list;
  return s;
}

// The expected scores follow from the sum, then a floor or a cap. Indirect findings alone stop at
// 39: the seven in the long case add up to 86, which would be 88. A direct but weak finding raises
// the cap to 69: 15 + 22 + 40 = 77 would be 85.
TEST(ScoreEvidence, WorkedSumsAndCaps) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    int score;
    Verdict verdict;
  };
  // Floors work the other way. A single unambiguous builder mark gives at least 71, even where 35
  // − 15 = 20 would be 39. An agent mark keeps the sum at 60 or more, so the counter-signal of −20
  // does not pull 78 down to 63. Ids matter as well as categories: an import-map reading with the
  // same weight of 35 gets no floor and stays at 58.
  const Case cases[] = {
      {"empty list", {}, 0, Verdict::unlikely_ai},
      {"only counter-signals", {{"generator_cms", C::counter_signal, -20}, {"wordpress", C::counter_signal, -15}}, 0,
       Verdict::unlikely_ai},
      {"agent alone is lifted to 60", {{"agent_provenance", C::builder_fingerprint, 60}}, 78, Verdict::likely_ai},
      {"agent with counter-signal still 60",
       {{"agent_provenance", C::builder_fingerprint, 60}, {"generator_cms", C::counter_signal, -20}}, 78,
       Verdict::likely_ai},
      {"indirect evidence alone stays below possibly",
       {{"purple_gradient", C::stock_design, 12}, {"ai_phrases", C::ai_style_copy, 22},
        {"template_sections", C::stock_design, 5}, {"construction_pattern", C::stock_design, 18},
        {"emoji_headings", C::stock_design, 3}, {"lorem", C::placeholder_content, 10},
        {"shadcn", C::component_stack, 16}},
       39, Verdict::unlikely_ai},
      {"a weightless hosting item is not direct",
       {{"host_generic", C::hosting, 0}, {"ai_phrases", C::ai_style_copy, 22},
        {"construction_pattern", C::stock_design, 40}},
       39, Verdict::unlikely_ai},
      {"a scaffold item allows possibly",
       {{"placeholder_svg", C::scaffold_defaults, 15}, {"ai_phrases", C::ai_style_copy, 22},
        {"construction_pattern", C::stock_design, 40}},
       69, Verdict::possibly_ai},
      // The project generator's title and favicon are on hand-made pages as often as on builders'.
      {"generator title and favicon alone stay below possibly",
       {{"default_title", C::scaffold_defaults, 20}, {"vite_favicon", C::scaffold_defaults, 10}}, 39,
       Verdict::unlikely_ai},
      {"generator favicon does not open the indirect-only cap",
       {{"vite_favicon", C::scaffold_defaults, 10}, {"ai_phrases", C::ai_style_copy, 22},
        {"construction_pattern", C::stock_design, 40}},
       39, Verdict::unlikely_ai},
      {"generator defaults beside a builder default count",
       {{"default_title", C::scaffold_defaults, 20}, {"vite_favicon", C::scaffold_defaults, 10},
        {"placeholder_svg", C::scaffold_defaults, 15}},
       68, Verdict::possibly_ai},
      // One unambiguous mark of a builder is enough.
      {"one builder-domain asset alone is likely", {{"builder_asset_host", C::builder_fingerprint, 40, "Base44"}}, 71,
       Verdict::likely_ai},
      {"one builder title alone is likely", {{"builder_title", C::scaffold_defaults, 45, "Dyad"}}, 71,
       Verdict::likely_ai},
      {"an unambiguous mark beside a counter-signal is likely",
       {{"builder_asset_host", C::builder_fingerprint, 35, "Mocha"}, {"wordpress", C::counter_signal, -15}}, 71,
       Verdict::likely_ai},
      {"an import-map reading alone stays possibly",
       {{"builder_importmap_package", C::builder_fingerprint, 35, "Google AI Studio"}}, 58, Verdict::possibly_ai},
      {"a trust-page link alone stays possibly", {{"trust_center_link", C::builder_fingerprint, 35, "Lovable"}}, 58,
       Verdict::possibly_ai},
      {"a builder-naming description is no mark by itself",
       {{"default_description", C::scaffold_defaults, 18, "v0"}}, 36, Verdict::unlikely_ai},
      {"a fingerprint naming no builder is no mark", {{"a", C::builder_fingerprint, 45}}, 68, Verdict::possibly_ai},
      {"a hosting item allows possibly",
       {{"declared_builder_host", C::hosting, 1}, {"ai_phrases", C::ai_style_copy, 22},
        {"construction_pattern", C::stock_design, 40}},
       69, Verdict::possibly_ai},
      {"a fingerprint lifts the cap",
       {{"purple_gradient", C::stock_design, 12}, {"ai_phrases", C::ai_style_copy, 22},
        {"template_sections", C::stock_design, 5}, {"construction_pattern", C::stock_design, 18},
        {"asset_builder_host", C::builder_fingerprint, 3}},
       78, Verdict::likely_ai},
      {"zero-weight fingerprint is neither strong nor direct",
       {{"ai_phrases", C::ai_style_copy, 22}, {"construction_pattern", C::stock_design, 40},
        {"x", C::builder_fingerprint, 0}},
       39, Verdict::unlikely_ai},
      {"description naming v0 is strong",
       {{"default_description", C::scaffold_defaults, 18, "v0"}, {"ai_phrases", C::ai_style_copy, 22},
        {"construction_pattern", C::stock_design, 20}},
       78, Verdict::likely_ai},
      {"description without builder is not",
       {{"default_description", C::scaffold_defaults, 18}, {"ai_phrases", C::ai_style_copy, 22},
        {"construction_pattern", C::stock_design, 20}},
       69, Verdict::possibly_ai},
      {"sum 20", {{"a", C::builder_fingerprint, 20}}, 39, Verdict::unlikely_ai},
      {"sum 21", {{"a", C::builder_fingerprint, 21}}, 41, Verdict::possibly_ai},
      {"sum 47", {{"a", C::builder_fingerprint, 47}}, 69, Verdict::possibly_ai},
      {"sum 48", {{"a", C::builder_fingerprint, 48}}, 70, Verdict::likely_ai},
  };
  for (const Case& c : cases) {
    ScoredEvidence s = score(c.items);
    EXPECT_EQ(s.score, c.score) << c.name;
    EXPECT_EQ(s.verdict, c.verdict) << c.name;
  }
}

// Only findings that name a builder can decide the platform. At 50 each the one pushed later wins,
// while 55 beats 50 whatever the order.
TEST(ScoreEvidence, PlatformIsTheHeaviestBuilderLaterOnTies) {
  EXPECT_EQ(score({{"a", C::builder_fingerprint, 50, "Bolt"}, {"b", C::builder_fingerprint, 50, "v0"}}).platform, "v0");
  EXPECT_EQ(score({{"a", C::builder_fingerprint, 55, "Bolt"}, {"b", C::builder_fingerprint, 50, "v0"}}).platform,
            "Bolt");
  EXPECT_FALSE(score({{"a", C::builder_fingerprint, 50}}).platform.has_value());
}

TEST(ScoreEvidence, SortIsStableByWeight) {
  EvidenceList list;
  // The two findings of weight 4 must keep the order in which they were pushed, and the negative
  // counter-signal goes last.
  score({{"glass", C::stock_design, 4}, {"x", C::builder_fingerprint, 50}, {"staccato_copy", C::ai_style_copy, 4},
         {"wordpress", C::counter_signal, -15}},
        &list);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "x");
  EXPECT_EQ(list[1].id, "glass");
  EXPECT_EQ(list[2].id, "staccato_copy");
  EXPECT_EQ(list[3].id, "wordpress");
}

TEST(AnalyzeProvenance, QuietPage) {
  ProvenanceReport r = analyze({doc("<title>Notes</title>", "<p>Hello there, world!</p>")});
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.verdict, Verdict::unlikely_ai);
  EXPECT_EQ(r.verdict_label, "No strong AI signs");
  EXPECT_FALSE(r.platform.has_value());
  EXPECT_TRUE(r.signals.empty());
  // The title's word is not counted, only the three in the paragraph.
  EXPECT_EQ(r.word_count, 3u);
  EXPECT_FALSE(r.model.has_value());
  EXPECT_EQ(r.slop.label, "No slop signs");
  EXPECT_EQ(r.spoof.label, "No impersonation signs");
  EXPECT_FALSE(r.sign_in);
}

TEST(AnalyzeProvenance, BuilderPage) {
  ProvenanceReport r = analyze(
      {doc("<title>Vite App</title><script type=\"module\" src=\"https://cdn.gpteng.co/gptengineer.js\"></script>",
           "<div id=\"root\" data-lov-id=\"a\"></div>"),
       "https://shop.lovable.app/"});
  // Reaching 100 takes a sum of 212 or more on the curve, so several marks must add up here: the
  // script host, the attribute and the page's own host.
  EXPECT_EQ(r.score, 100);
  EXPECT_EQ(r.verdict, Verdict::likely_ai);
  EXPECT_EQ(r.platform, "Lovable");
  ASSERT_FALSE(r.signals.empty());
  EXPECT_EQ(r.signals.front().id, "data-lov-id");
  // Checks the order of the whole list, since a reader of the report may take the first signal as
  // the heaviest.
  for (std::size_t i = 1; i < r.signals.size(); ++i) EXPECT_GE(r.signals[i - 1].weight, r.signals[i].weight);
}

// Two scan workers analyse pages at the same time; nothing is shared between analyses.
TEST(AnalyzeProvenance, ConcurrentAnalysesAgree) {
  Page page{doc("<title>Vite App</title><meta name=\"generator\" content=\"Lovable\">",
                "<div data-lov-id=\"a\" class=\"ring-offset-background text-muted-foreground\"></div>"),
            "https://x.bolt.host/"};
  // Computed before the threads start. Comparing the serialized text covers the whole report, not
  // just score and verdict.
  const std::string expected = base::dump_compact(serialize_provenance_report(analyze(page)));
  std::string results[4];
  {
    // A jthread joins when destroyed, so the end of this block guarantees that the results are
    // finished before they are read.
    std::vector<std::jthread> threads;
    for (std::string& r : results)
      threads.emplace_back([&] {
        // Each thread writes to its own string and only reads the page, so no lock is needed.
        // Repeating the work makes the analyses overlap.
        for (int i = 0; i < 20; ++i) r = base::dump_compact(serialize_provenance_report(analyze(page)));
      });
  }
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

// A page and the frame of another site that covers it: the graver of the two reports speaks for the page.
TEST(JudgedWorse, GraverFindingOrder) {
  struct Case {
    const char* name;
    bool warn;
    uint8_t spoof_level, spoof_score, slop_level;
    Verdict verdict;
    uint8_t score;
  };
  // Sets just the fields the ranking is tested on; the rest keep their defaults and are therefore
  // equal in both reports.
  auto report = [](const Case& c) {
    ProvenanceReport r;
    r.spoof.warn = c.warn;
    r.spoof.level = c.spoof_level;
    r.spoof.score = c.spoof_score;
    r.slop.level = c.slop_level;
    r.verdict = c.verdict;
    r.score = c.score;
    return r;
  };
  // Each case is graver than the one after it.
  const Case ladder[] = {
      {"warned impersonation", true, 2, 95, 0, Verdict::unlikely_ai, 0},
      {"warned, lower score", true, 2, 80, 0, Verdict::unlikely_ai, 0},
      {"impersonation without warning", false, 2, 70, 0, Verdict::unlikely_ai, 0},
      {"some impersonation", false, 1, 40, 0, Verdict::unlikely_ai, 0},
      {"mass-produced", false, 0, 0, 2, Verdict::unlikely_ai, 0},
      {"likely AI-built", false, 0, 20, 0, Verdict::likely_ai, 90},
      {"possibly AI-built", false, 0, 30, 0, Verdict::possibly_ai, 50},
      {"brand word only", false, 0, 30, 0, Verdict::unlikely_ai, 10},
      {"clean, some AI signs", false, 0, 0, 0, Verdict::unlikely_ai, 10},
      {"clean", false, 0, 0, 0, Verdict::unlikely_ai, 0},
  };
  // Neighbours in the ladder show which field counts first. Impersonation of level 1 outranks slop
  // of level 2, and both outrank the AI verdict. The spoof score alone comes after the verdict:
  // likely AI-built with 20 goes before possibly AI-built with 30. Where level and verdict are
  // equal, 30 goes before 0.
  for (std::size_t i = 0; i + 1 < std::size(ladder); ++i) {
    SCOPED_TRACE(std::string(ladder[i].name) + " over " + ladder[i + 1].name);
    EXPECT_TRUE(judged_worse(report(ladder[i]), report(ladder[i + 1])));
    // The reverse must be false as well; a comparison that held both ways would make the choice
    // depend on the order of the arguments.
    EXPECT_FALSE(judged_worse(report(ladder[i + 1]), report(ladder[i])));
  }
  EXPECT_FALSE(judged_worse(report(ladder[0]), report(ladder[0]))) << "an equal frame leaves the page's own report";
}

}  // namespace
}  // namespace quorvel::analysis::testing
