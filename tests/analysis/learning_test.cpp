/*
 * Turns a user's correction rows into the score from which a page counts as likely AI-built, and
 * checks that line. Rows pass through indirect_corrections_from into a map, compute_learning
 * derives a line and a count from it, and learning_snapshot also stores the line for
 * learned_likely_line to return. That stored line outlives a call, so the snapshot test depends on
 * the order of its steps.
 */
#include <gtest/gtest.h>

#include "analysis/fusion/learning.h"

namespace quorvel::analysis {
namespace {

// The defaults describe a row that counts, with indirect evidence under the ai_built head, so a
// case spells out only the field that should disqualify it.
CorrectionRow row(std::string host, bool label, int64_t created, std::optional<uint8_t> score,
                  std::optional<std::string> evidence = "indirect", std::string head = "ai_built") {
  return CorrectionRow{std::move(host), std::move(head), label, created, score, std::move(evidence)};
}

TEST(LearnedLine, Table) {
  struct Case {
    std::string_view what;
    std::vector<CorrectionRow> rows;
    // Rows must be strictly newer than this: with 3, a row created at 3 is dropped; with 1, the
    // rows created at 2 and 3 stay.
    std::optional<int64_t> since;
    bool on;
    uint8_t line;
    // Corrections left after filtering and folding of hosts. Below three the line stays at 70, yet
    // the count still reports them.
    uint64_t count;
  };
  const Case cases[] = {
      {"two false positives", {row("a", false, 1, 80), row("b", false, 2, 90)}, std::nullopt, true, 70, 2},
      {"72, 74, 76 give 77", {row("a", false, 1, 72), row("b", false, 2, 74), row("c", false, 3, 76)}, std::nullopt,
       true, 77, 3},
      // errors(70) = 3 and line 80 fixes one at a penalty of exactly 1.0: a tie keeps the lower line...
      {"79, 95, 95 tie at 80 and stay at 70", {row("a", false, 1, 79), row("b", false, 2, 95), row("c", false, 3, 95)},
       std::nullopt, true, 70, 3},
      // ...while one point lower the same fix costs 0.9 and wins.
      {"78, 95, 95 give 79", {row("a", false, 1, 78), row("b", false, 2, 95), row("c", false, 3, 95)}, std::nullopt,
       true, 79, 3},
      {"90, 95, 99 stay at 70", {row("a", false, 1, 90), row("b", false, 2, 95), row("c", false, 3, 99)},
       std::nullopt, true, 70, 3},
      {"a label-1 row at 72 with 72, 73, 74 gives 75",
       {row("y", true, 1, 72), row("a", false, 2, 72), row("b", false, 3, 73), row("c", false, 4, 74)}, std::nullopt,
       true, 75, 4},
      {"learning off", {row("a", false, 1, 72), row("b", false, 2, 74), row("c", false, 3, 76)}, std::nullopt, false,
       70, 0},
      {"after a reset only newer rows count",
       {row("a", false, 1, 72), row("b", false, 2, 74), row("c", false, 3, 76)}, 3, true, 70, 0},
      {"a reset at the oldest row keeps the newer two", {row("a", false, 1, 72), row("b", false, 2, 74),
       row("c", false, 3, 76)}, 1, true, 70, 2},
      {"fingerprint evidence never counts",
       {row("a", false, 1, 72, "fingerprint"), row("b", false, 2, 74), row("c", false, 3, 76)}, std::nullopt, true, 70,
       2},
      {"a later fingerprint correction removes the indirect one",
       {row("a", false, 1, 72), row("b", false, 2, 74), row("c", false, 3, 76), row("C.", true, 4, 76, "fingerprint")},
       std::nullopt, true, 70, 2},
      {"rows without score or evidence are never learned from",
       {row("a", false, 1, std::nullopt), row("b", false, 2, 74, std::nullopt), row("c", false, 3, 76)}, std::nullopt,
       true, 70, 1},
      {"other heads change nothing",
       {row("a", false, 1, 72), row("b", false, 2, 74), row("c", false, 3, 76), row("c", true, 4, 10, "indirect", "slop")},
       std::nullopt, true, 77, 3},
      {"hosts fold by case and trailing dot, the later row wins",
       {row("A.example.", false, 1, 72), row("a.example", false, 2, 74), row("b", false, 3, 76)}, std::nullopt, true,
       70, 2},
  };
  for (const Case& c : cases) {
    IndirectCorrections map = indirect_corrections_from(c.rows);
    LearningState s = compute_learning(map, c.since, c.on);
    EXPECT_EQ(s.line, c.line) << c.what;
    EXPECT_EQ(s.corrections, c.count) << c.what;
  }
}

TEST(LearnedLine, SnapshotStoresTheLineAndReportsChanges) {
  IndirectCorrections map =
      indirect_corrections_from(std::vector{row("a", false, 1, 72), row("b", false, 2, 74), row("c", false, 3, 76)});
  // Brings the stored line back to 70 first, so that line_changed below does not depend on what an
  // earlier test stored.
  learning_snapshot({}, std::nullopt, true);
  LearningSnapshot first = learning_snapshot(map, std::nullopt, true);
  EXPECT_TRUE(first.line_changed);
  EXPECT_EQ(learned_likely_line(), 77);
  // The same map gives 77 again, equal to the stored line, so no change is reported.
  EXPECT_FALSE(learning_snapshot(map, std::nullopt, true).line_changed);
  // A reset after the last correction: count 0, line back to 70.
  LearningSnapshot reset = learning_snapshot(map, 3, true);
  EXPECT_TRUE(reset.line_changed);
  EXPECT_EQ(reset.state.corrections, 0u);
  EXPECT_EQ(learned_likely_line(), 70);
  // The first snapshot holds its own state, so it still says 77 after the reset moved the stored
  // line to 70.
  EXPECT_EQ(base::dump_compact(learning_state_json(first.state, true)),
            R"({"corrections":3,"default":70,"line":77,"max":85,"needed":3,"on":true,"type":"learning"})");
}

}  // namespace
}  // namespace quorvel::analysis
