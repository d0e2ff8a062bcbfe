/*
 * Checks the evaluation of a gold set and the export of its feature rows at two levels: by calling
 * the library in process, and by running the executable and comparing its exit status and both
 * output streams. The in-process tests mostly use a three-row set whose counts can be worked out
 * by hand, and pass the evaluator's JSON report on to the text writer. The command tests run in
 * the fixture folder with a home of their own, so the engine depends on the bundle a test
 * provides. Messages are compared word for word, so rewording one in the program means changing it
 * here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "analysis/eval/eval.h"
#include "analysis/model/features.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::analysis {
namespace {

namespace fs = std::filesystem;
using base::json;

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next line reads them.
void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }
// A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// mismatch and not as an error of its own.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const fs::path kGoldDir = fs::path(QUORVEL_FIXTURES) / "gold";

// A small set in a temporary folder: two splits, one unreadable row and a long stratum name.
struct SmallSet {
  // Must stay above gold: members are initialised in declaration order, and gold is built from
  // dir.path().
  test::TempDir dir;
  fs::path gold = dir.path() / "g.jsonl";
  SmallSet() {
    write(dir.path() / "builder.html", R"(<div id="root" data-lov-id="x"></div>)");
    write(dir.path() / "plain.html", "<p>A plain page by a person.</p>");
    // The html names resolve against the gold file's own folder, as the full paths in the expected
    // errors show. Nothing writes missing.html, which is what makes row m unreadable.
    write(gold,
          R"({"id":"b","url":"https://x.lovable.app/","html":"builder.html","labels":{"ai_built":true},"builder":"Lovable","split":"train"})"
          "\n"
          R"({"id":"p","url":"https://example.org/","html":"plain.html","labels":{"ai_built":false},"stratum":"a-stratum-name-longer-than-24","split":"test","note":"kept"})"
          "\n"
          R"({"id":"m","url":"https://example.org/","html":"missing.html","labels":{"ai_built":false},"split":"test"})"
          "\n");
  }
};

TEST(EvalTool, SplitsErrorsAndTheTextReport) {
  SmallSet set;
  auto all = evaluate_gold_set(EvalOptions{.gold = set.gold.string()});
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ((*all)["engine"], "rules");
  EXPECT_EQ((*all)["rows"], 3);  // the unreadable row counts here
  EXPECT_TRUE((*all)["split"].is_null());
  ASSERT_EQ((*all)["errors"].size(), 1u);
  EXPECT_EQ((*all)["errors"][0], "m: reading " + (set.dir.path() / "missing.html").string() + ": No such file or directory");
  // Row b is the positive and row p the negative; m has a label too but no page to score.
  EXPECT_EQ((*all)["heads"]["ai_built"]["n"], 2);  // but in no metric
  // Coverage is filled in only when a model runs; BundleFromTheDataFolderAndJson checks the other
  // case.
  EXPECT_TRUE((*all)["heads"]["ai_built"]["coverage"].is_null());
  EXPECT_EQ((*all)["heads"]["ai_built"]["threshold"], 0.7);

  // The split keeps p and m, hence 2 rows, and m again drops out of the metric, hence n = 1.
  // Thresholds are fractions here, while the command line takes 0 to 100.
  auto test = evaluate_gold_set(EvalOptions{.gold = set.gold.string(), .split = "test", .threshold_ai = 0.55});
  ASSERT_TRUE(test);
  EXPECT_EQ((*test)["rows"], 2);
  EXPECT_EQ((*test)["split"], "test");
  EXPECT_EQ((*test)["heads"]["ai_built"]["n"], 1);
  EXPECT_EQ((*test)["heads"]["ai_built"]["threshold"], 0.55);
  EXPECT_EQ((*test)["heads"]["slop"]["threshold"], 0.7);

  const std::string text = write_eval_report(*all);
  EXPECT_TRUE(text.starts_with("Gold set: " + set.gold.string() + " (3 rows, engine: rules)\n\nai_built: 2 labeled, 1 positive, threshold 0.7\n"))
      << text;
  // The name has 29 characters, more than its column: it must be printed whole, with one space
  // before the figure.
  EXPECT_NE(text.find("\n  FPR a-stratum-name-longer-than-24 0.0% ["), std::string::npos) << text;
  // The interval agrees with a 95% Wilson interval: for 1 hit of 1 the lower end is 1 / (1 +
  // 1.96²) = 1 / 4.84, about 20.7%.
  EXPECT_NE(text.find("\n  recall Lovable               100.0% [20.7%\u2013100.0%] n=1\n"), std::string::npos) << text;
  // With no labeled row there is nothing to divide by, so the metrics print as dashes and not as
  // 0%.
  EXPECT_NE(text.find("\nslop: 0 labeled, 0 positive, threshold 0.7\n  PR-AUC     \u2013\n  precision  \u2013\n"),
            std::string::npos) << text;
  EXPECT_EQ(text.find("covered"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n1 row(s) could not be read:\n  m: reading " +
                             (set.dir.path() / "missing.html").string() + ": No such file or directory\n"));
}

TEST(EvalTool, OnlyTheFirstTenErrorsArePrinted) {
  json report = json::parse(R"({"engine":"rules","gold":"g","rows":12,"heads":{},"errors":[]})");
  for (int i = 1; i <= 12; ++i) report["errors"].push_back("e" + std::to_string(i));
  const std::string text = write_eval_report(report);
  EXPECT_NE(text.find("\n12 row(s) could not be read:\n  e1\n"), std::string::npos);
  // The closing newline matters in these searches: a bare "e1" would also match e10, e11 and e12.
  EXPECT_NE(text.find("  e10\n"), std::string::npos);
  EXPECT_EQ(text.find("  e11\n"), std::string::npos);
  // Missing parts print as dashes and empty texts, never as a crash.
  EXPECT_TRUE(write_eval_report(json::object()).starts_with("Gold set:  (null rows, engine: )\n"));
}

TEST(EvalTool, FeatureRows) {
  SmallSet set;
  std::string out;
  // The sink joins whatever pieces it is handed and the lines are split afterwards, so the test
  // does not depend on how the writer divides its calls.
  auto count = write_feature_rows(set.gold.string(), [&](std::string_view b) -> base::Status {
    out += b;
    return {};
  });
  // The third row's page is missing: the command stops there, the two rows before it stay written.
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().to_string(), "m: reading " + (set.dir.path() / "missing.html").string() + ": No such file or directory");
  std::istringstream lines(out);
  std::string line;
  std::vector<json> rows;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.starts_with(R"({"builder":)")) << line.substr(0, 40);
    rows.push_back(json::parse(line));
  }
  // Stops the test here on a wrong count, since the checks below index both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["builder"], "Lovable");
  EXPECT_EQ(rows[0]["features"].size(), kFeatureCount);
  EXPECT_EQ(rows[0]["features"]["fp.data-lov-id"], 60.0);
  // Each value is the exact widening of its 32-bit value (0.1f is written 0.10000000149011612).
  for (const auto& [name, v] : rows[0]["features"].items())
    EXPECT_EQ(v.get<double>(), static_cast<double>(static_cast<float>(v.get<double>()))) << name;
  EXPECT_EQ(base::dump_compact(json(static_cast<double>(0.1f))), "0.10000000149011612");
  // The gold row labels ai_built alone; the other heads are written as null, which keeps "not
  // labeled" apart from false.
  EXPECT_EQ(rows[0]["labels"], json::parse(R"({"ai_built":true,"slop":null,"spoof":null})"));
  // get<int>() cuts off a fraction, so 60.5 would be compared with 60 and fail: the score must be
  // whole.
  EXPECT_EQ(rows[0]["rule_scores"]["ai_built"], rows[0]["rule_scores"]["ai_built"].get<int>());
  EXPECT_TRUE(rows[1]["builder"].is_null());
  EXPECT_EQ(rows[1]["provenance"], json::parse(R"({"note":"kept"})"));
  EXPECT_EQ(rows[1]["stratum"], "a-stratum-name-longer-than-24");
  EXPECT_EQ(rows[1]["split"], "test");
  // An absent capture time is an empty text, unlike an absent builder, which is null.
  EXPECT_EQ(rows[1]["captured"], "");

  // A failing sink ends the run with its error.
  auto failing = write_feature_rows(set.gold.string(), [](std::string_view) { return base::Status(base::fail("disk full")); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().to_string(), "disk full");
}

// ---- The commands as the executable runs them ----

test::ProcessOptions in_home(const fs::path& home, std::map<std::string, std::string> env = {}) {
  test::ProcessOptions o;
  o.env = std::move(env);
  // Set after the caller's variables, so that the temporary home wins over any HOME among them.
  o.env["HOME"] = home.string();
  // QUORVEL_MODEL is listed even though some tests set it through env: they rely on a set value
  // winning over its removal.
  o.unset_env = {"XDG_DATA_HOME", "QUORVEL_MODEL", "TOLVINA_MODEL", "PLONIX_MODEL", "QUORVEL_PROFILE_DIR"};
  o.cwd = kGoldDir;
  return o;
}

// The shipped gold set's text reports, without and with the tiny bundle, in tests/fixtures/gold/*.txt.
// QUORVEL_UPDATE_GOLDEN=1 rewrites them (the scores change whenever an evidence family does).
TEST(EvalCommand, GoldenReportsOfTheShippedSet) {
  test::TempDir home;
  struct Golden {
    std::string file;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  const Golden goldens[] = {
      {"eval_rules.txt", {"eval", "--gold", "gold.jsonl"}, {}},
      {"eval_model_test_split.txt", {"eval", "--gold", "gold.jsonl", "--split", "test", "--threshold-spoof", "50"},
       {{"QUORVEL_MODEL", "tier1.json"}}},
  };
  for (const Golden& g : goldens) {
    auto r = test::run_quorvel(g.args, in_home(home.path(), g.env));
    EXPECT_TRUE(r.exited(0)) << r.err;
    // An empty error stream also shows that the bundle, where one is named, loaded without
    // complaint.
    EXPECT_EQ(r.err, "");
    const fs::path path = kGoldDir / g.file;
    // Any value of the variable turns rewriting on, even 0. The file is then read back just after
    // being written, so only a run without the variable tests the text.
    if (std::getenv("QUORVEL_UPDATE_GOLDEN")) write(path, r.out);
    EXPECT_EQ(r.out, read(path)) << g.file;
  }
}

TEST(EvalCommand, BundleFromTheDataFolderAndJson) {
  test::TempDir home;
  // With XDG_DATA_HOME unset, the data folder is .local/share under the home.
  fs::create_directories(home.path() / ".local/share/quorvel/models");
  fs::copy_file(kGoldDir / "tier1.json", home.path() / ".local/share/quorvel/models/tier1.json");
  auto r = test::run_quorvel({"eval", "--gold", "gold.jsonl", "--json"}, in_home(home.path()));
  ASSERT_TRUE(r.exited(0)) << r.err;
  json report = json::parse(r.out);
  EXPECT_EQ(report["engine"], "model tiny-gold");
  // The size of gold.jsonl: adding a row there means changing this number and the counts in the
  // FeaturesCommand test.
  EXPECT_EQ(report["rows"], 59);
  EXPECT_TRUE(report["heads"]["ai_built"]["coverage"].is_object());
  EXPECT_TRUE(report["heads"]["slop"]["coverage"].is_object());
  EXPECT_EQ(r.out.substr(0, 16), "{\n  \"engine\": \"m");  // indented by two spaces

  // A broken bundle named by the variable: one line on standard error, and the rules run.
  write(home.path() / "broken.json", R"({"format":"quorvel-tier1","version":2,"features":[],"heads":{}})");
  auto broken = test::run_quorvel({"eval", "--gold", "gold.jsonl", "--json"},
                                  in_home(home.path(), {{"QUORVEL_MODEL", (home.path() / "broken.json").string()}}));
  ASSERT_TRUE(broken.exited(0)) << broken.err;
  EXPECT_EQ(broken.err, "ignoring the local model at " + (home.path() / "broken.json").string() +
                            ": unsupported bundle version 2\n");
  // The good bundle copied above is still in the data folder, so this also shows that a broken
  // named bundle leads to the rules and not to a search for another.
  EXPECT_EQ(json::parse(broken.out)["engine"], "rules");
}

TEST(EvalCommand, FailuresAndExitStatus) {
  test::TempDir home;
  SmallSet set;
  // Rows that failed to load are reported, and the command then fails.
  auto r = test::run_quorvel({"eval", "--gold", set.gold.string()}, in_home(home.path()));
  EXPECT_TRUE(r.exited(1));
  EXPECT_NE(r.out.find("1 row(s) could not be read:"), std::string::npos);
  EXPECT_EQ(r.err, "error: 1 of 3 gold row(s) could not be read\n");
  auto bad = test::run_quorvel({"eval", "--gold", "gold.jsonl", "--threshold-ai", "x"}, in_home(home.path()));
  EXPECT_TRUE(bad.exited(1));
  EXPECT_EQ(bad.err, "error: --threshold-ai must be a number from 0 to 100\n");
  // The option is rejected before any part of the report is printed.
  EXPECT_EQ(bad.out, "");
  auto missing = test::run_quorvel({"eval", "--gold", "nope.jsonl"}, in_home(home.path()));
  EXPECT_TRUE(missing.exited(1));
  EXPECT_EQ(missing.err, "error: opening nope.jsonl: No such file or directory\n");
  auto value = test::run_quorvel({"features", "--gold"}, in_home(home.path()));
  EXPECT_EQ(value.err, "error: --gold needs a value\n");
}

TEST(FeaturesCommand, WritesRowsToAFileOrStandardOutput) {
  test::TempDir home;
  const fs::path out = home.path() / "rows.jsonl";
  auto r = test::run_quorvel({"features", "--gold", "gold.jsonl", "--out", out.string()}, in_home(home.path()));
  ASSERT_TRUE(r.exited(0)) << r.err;
  // The count goes to standard error, which keeps standard output free for the rows themselves.
  EXPECT_EQ(r.err, "wrote 59 feature rows\n");
  EXPECT_EQ(r.out, "");
  const std::string rows = read(out);
  // Counting newlines also checks that the last row ends with one.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 59);
  auto to_stdout = test::run_quorvel({"features", "--gold", "gold.jsonl"}, in_home(home.path()));
  ASSERT_TRUE(to_stdout.exited(0));
  EXPECT_EQ(to_stdout.out, rows);
  // The provenance of a row with an extra key, and a value written as its exact 64-bit widening.
  std::istringstream lines(rows);
  std::string line;
  // Without this flag the loop would pass silently if the row were renamed or dropped from the
  // set.
  bool seen = false;
  while (std::getline(lines, line)) {
    json row = json::parse(line);
    if (row["id"] == "non-english") {
      EXPECT_EQ(row["provenance"], json::parse(R"({"notes":"umlaut in the host"})"));
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
  // A run that stops at an unreadable row leaves the earlier rows file as it was.
  {
    // The inner block closes the stream, so the row is written out before the command opens the
    // file.
    std::ofstream bad(home.path() / "bad.jsonl");
    bad << "{\"id\":\"a\",\"url\":\"https://a.example/\",\"html\":\"missing.html\"}\n";
  }
  auto failed = test::run_quorvel({"features", "--gold", (home.path() / "bad.jsonl").string(), "--out", out.string()},
                                  in_home(home.path()));
  EXPECT_TRUE(failed.exited(1));
  // The file still holds the 59 rows of the first run, so a failed run must neither empty it nor
  // leave a partial result in it.
  EXPECT_EQ(read(out), rows);
  auto cannot = test::run_quorvel({"features", "--gold", "gold.jsonl", "--out", "/nonexistent/dir/rows.jsonl"},
                                  in_home(home.path()));
  EXPECT_TRUE(cannot.exited(1));
  EXPECT_EQ(cannot.err, "error: creating /nonexistent/dir/rows.jsonl: No such file or directory\n");
}

}  // namespace
}  // namespace quorvel::analysis
