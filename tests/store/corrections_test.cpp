/*
 * Checks the verdict corrections, site rules and zoom levels kept in one profile database, and the
 * export of the corrections as JSON lines. Fixture tests call the store on an open connection; two
 * of them move it into a database thread and use the job calls, after which `conn` must not be
 * used. Export tests pass only a folder: where a database is needed, they make it in an inner
 * block, so that their connection is gone before the export opens the file. A callback receives
 * the output and can stop the export by returning an error.
 */
#include <cmath>
#include <fstream>
#include <limits>

#include "store/corrections.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
namespace fs = std::filesystem;
using namespace quorvel::store::test;

namespace {

class Corrections : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  // Gives the whole table as one string, with ";" between rows. In SQL a NULL operand makes a
  // whole || chain NULL and group_concat skips NULLs, so without the inner coalesce calls a row
  // lacking a score would vanish. The outer one turns an empty table into "".
  std::string correction_rows() {
    return query_text(conn,
                      "SELECT coalesce(group_concat(host || ',' || head || ',' || label || ',' || created_ms || ',' || "
                      "coalesce(score, 'null') || ',' || coalesce(evidence, 'null'), ';'), '') FROM "
                      "(SELECT * FROM verdict_corrections ORDER BY host, head)");
  }
};

}  // namespace

TEST_F(Corrections, ANewerCorrectionReplacesEveryColumn) {
  ASSERT_TRUE(qs::set_correction(conn, "a.example", "slop", true, 10, qs::CorrectionContext{55, "indirect"}).has_value());
  ASSERT_TRUE(qs::set_correction(conn, "a.example", "slop", false, 20, qs::CorrectionContext{60, "fingerprint"}).has_value());
  EXPECT_EQ(correction_rows(), "a.example,slop,0,20,60,fingerprint");
  // A correction without context clears the stored score and evidence; keeping 60 and
  // "fingerprint" would tie them to a verdict they were not given for.
  ASSERT_TRUE(qs::set_correction(conn, "a.example", "slop", true, 30, std::nullopt).has_value());
  EXPECT_EQ(correction_rows(), "a.example,slop,1,30,null,null");
  // No label means that the correction is withdrawn. Withdrawing one that was never stored
  // succeeds too.
  ASSERT_TRUE(qs::set_correction(conn, "a.example", "slop", std::nullopt, 40, std::nullopt).has_value());
  ASSERT_TRUE(qs::set_correction(conn, "gone.example", "spoof", std::nullopt, 40, std::nullopt).has_value());
  EXPECT_EQ(correction_rows(), "");
  // Verdict names are matched with regard to case.
  auto upper = qs::set_correction(conn, "a.example", "SLOP", true, 1, std::nullopt);
  ASSERT_FALSE(upper.has_value());
  EXPECT_EQ(upper.error().message, "unknown verdict SLOP");
}

TEST_F(Corrections, AFailedWriteJobPrintsOneLine) {
  // The jobs take no callback, so stderr is the only place where their errors show. The shutdown
  // has to come before the capture is read, because the queued jobs must have run by then. The
  // text is compared whole: one line per failed job, in the order they were queued.
  auto store = qs::start_db_thread(std::move(conn), std::make_shared<TestLoop>());
  testing::internal::CaptureStderr();
  qs::set_correction_job(store, "a.example", "AI_BUILT", true, 1, std::nullopt);
  qs::set_site_rule_job(store, "a.example", "hide", true);
  qs::set_site_zoom_job(store, "a.example", 0.0);
  qs::shutdown_profile_store(store);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "database write failed: unknown verdict AI_BUILT\n"
            "database write failed: unknown site rule hide\n"
            "database write failed: invalid zoom level\n");
}

TEST_F(Corrections, SiteRulesRenewTheirTimeWhenAddedAgain) {
  ASSERT_TRUE(qs::set_site_rule(conn, "a.example", "always_show", true).has_value());
  ASSERT_TRUE(qs::set_site_rule(conn, "b.example", "no_score", true).has_value());
  // set_site_rule takes the time from the clock, and two calls may fall in the same millisecond.
  // Fixed times 1 and 2 put a.example first, so its move to the end can only come from adding it
  // again.
  exec_ok(conn, "UPDATE site_rules SET created_ms = 1 WHERE host = 'a.example'");
  exec_ok(conn, "UPDATE site_rules SET created_ms = 2 WHERE host = 'b.example'");
  ASSERT_TRUE(qs::set_site_rule(conn, "a.example", "always_show", true).has_value());
  auto rules = qs::read_site_rules(conn).value();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].host, "b.example");
  EXPECT_EQ(rules[1].host, "a.example");
  // The bound also tells milliseconds from seconds, which would be about a thousand times smaller.
  EXPECT_GT(query_int(conn, "SELECT created_ms FROM site_rules WHERE host = 'a.example'"), 1'600'000'000'000);
  ASSERT_TRUE(qs::set_site_rule(conn, "a.example", "always_show", false).has_value());
  EXPECT_EQ(qs::read_site_rules(conn).value().size(), 1u);
}

TEST_F(Corrections, ZoomLevelsWithinOneEpsilonOfOneAreNotStored) {
  // The neighbours of 1.0 are not equally far away: the lower one differs by half an epsilon, the
  // upper one by exactly one. Only a difference below one epsilon counts as 1.0, so the upper one
  // is stored.
  const double one_below = std::nextafter(1.0, 0.0), one_above = std::nextafter(1.0, 2.0);
  ASSERT_TRUE(qs::set_site_zoom(conn, "z.example", 1.25).has_value());
  EXPECT_EQ(qs::read_site_zoom(conn, "z.example").value(), 1.25);
  // Setting a level that counts as 1.0 also removes the 1.25 stored before; reading then gives no
  // value.
  ASSERT_TRUE(qs::set_site_zoom(conn, "z.example", one_below).has_value());
  EXPECT_EQ(qs::read_site_zoom(conn, "z.example").value(), std::nullopt);
  ASSERT_TRUE(qs::set_site_zoom(conn, "z.example", one_above).has_value());
  EXPECT_EQ(qs::read_site_zoom(conn, "z.example").value(), one_above);
  ASSERT_TRUE(qs::set_site_zoom(conn, "z.example", 1.0).has_value());
  EXPECT_EQ(qs::read_site_zoom(conn, "z.example").value(), std::nullopt);
  // The smallest positive double is still a valid level. It also serves as the stored value that
  // the refused calls below must leave alone.
  ASSERT_TRUE(qs::set_site_zoom(conn, "z.example", 4.9e-324).has_value());
  // NaN makes every ordered comparison false, so a test for "zero or less" alone would let it
  // through.
  for (double bad : {0.0, -0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto refused = qs::set_site_zoom(conn, "z.example", bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().message, "invalid zoom level");
  }
  EXPECT_EQ(qs::read_site_zoom(conn, "z.example").value(), 4.9e-324);
}

TEST(CorrectionsExport, WritesOneCompactJsonLineEachInTimeOrder) {
  quorvel::test::TempDir dir;
  {
    auto conn = open_db(dir.path() / "profile.sqlite");
    // The rows go in out of time order; sorted by time they are b (-5), q (3) and a. They also
    // cover NULL next to a score of 0, and a host with a quote, a backslash, a non-ASCII letter, a
    // tab and a control character, which JSON must escape or keep intact.
    exec_ok(conn,
            "INSERT INTO verdict_corrections VALUES "
            "('b.example', 'slop', 0, -5, NULL, NULL),"
            "('a.example', 'ai_built', 1, 1700000000000, 42, 'indirect'),"
            "('q\"\\\u00e9\t\x01.example', 'spoof', 1, 3, 0, 'fingerprint')");
  }
  std::string out;
  // The callback appends, so the result does not depend on how the export divides its output into
  // calls.
  auto lines = qs::export_corrections_jsonl(dir.path(), [&](std::string_view bytes) -> quorvel::base::Status {
    out += bytes;
    return {};
  });
  ASSERT_TRUE(lines.has_value()) << lines.error().to_string();
  EXPECT_EQ(*lines, 3u);
  std::ifstream golden(std::string(QUORVEL_FIXTURES) + "/store/corrections.jsonl", std::ios::binary);
  EXPECT_EQ(out, std::string(std::istreambuf_iterator<char>(golden), {}));
}

TEST(CorrectionsExport, AnOlderFileIsMigratedAndAnEmptyTableWritesNothing) {
  quorvel::test::TempDir dir;
  {
    // Opened without open_db, so that the file holds only what the base script creates.
    auto raw = qs::Connection::open((dir.path() / "profile.sqlite").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec_ok(*raw, std::string(qs::kBaseSchemaScript));
  }
  std::string out;
  auto lines = qs::export_corrections_jsonl(dir.path(), [&](std::string_view b) -> quorvel::base::Status {
    out += b;
    return {};
  });
  ASSERT_TRUE(lines.has_value()) << lines.error().to_string();
  // No corrections is a success with a count of 0, and not even an empty line is written.
  EXPECT_EQ(*lines, 0u);
  EXPECT_EQ(out, "");
  auto conn = open_db(dir.path() / "profile.sqlite");
  EXPECT_EQ(qs::read_user_version(conn).value(), 9);
}

TEST(CorrectionsExport, RefusesAFolderWithoutAProfileAndCreatesNothing) {
  quorvel::test::TempDir dir;
  // This sink never fails, so the errors below come from the export itself.
  auto sink = [](std::string_view) -> quorvel::base::Status { return {}; };
  auto missing = qs::export_corrections_jsonl(dir.path(), sink);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "no Quorvel profile at " + (dir.path() / "profile.sqlite").string());
  // SQLite creates a missing file when asked to open it for writing and creation; the export must
  // not leave one behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(qs::export_corrections_jsonl(std::nullopt, sink).error().to_string(), "no local data directory");
  // Something with the right name is there, but it is a folder and not a database.
  fs::create_directory(dir.path() / "profile.sqlite");
  EXPECT_FALSE(qs::export_corrections_jsonl(dir.path(), sink).has_value());
}

TEST(CorrectionsExport, AWriteErrorStopsTheExport) {
  quorvel::test::TempDir dir;
  {
    auto conn = open_db(dir.path() / "profile.sqlite");
    // The second row leaves something to write after the first failure, so a single call shows
    // that the export stopped.
    exec_ok(conn, "INSERT INTO verdict_corrections VALUES ('a', 'slop', 1, 1, NULL, NULL), ('b', 'slop', 1, 2, NULL, NULL)");
  }
  int calls = 0;
  auto lines = qs::export_corrections_jsonl(dir.path(), [&](std::string_view) -> quorvel::base::Status {
    ++calls;
    return quorvel::base::fail("disk full");
  });
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error().to_string(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST_F(Corrections, ReadsAnswerOnTheMainLoopAndNeedAStore) {
  // Written directly, while the test still owns the connection; the thread takes it over below.
  ASSERT_TRUE(qs::set_correction(conn, "a.example", "spoof", true, 5, std::nullopt).has_value());
  ASSERT_TRUE(qs::set_site_zoom(conn, "a.example", 2.0).has_value());
  auto store = qs::start_db_thread(std::move(conn), std::make_shared<TestLoop>());
  // The callbacks refer to these promises, so each answer is awaited before the test ends.
  std::promise<quorvel::base::Result<std::vector<qs::VerdictCorrection>>> corrections;
  qs::request_corrections(&store, [&](quorvel::shell::BrowserContext&, auto result) {
    corrections.set_value(std::move(result));
  });
  std::promise<std::pair<uint64_t, std::optional<double>>> zoom;
  // The context travels with the request and comes back with the answer, so the caller can tell
  // which tab (17) asked.
  qs::read_site_zoom_job(store, "a.example", {"a.example", 17, 3},
                         [&](quorvel::shell::BrowserContext&, qs::ZoomRequestContext ctx, auto level) {
                           zoom.set_value({ctx.tab_id, level.value()});
                         });
  std::promise<std::optional<double>> missing;
  qs::read_site_zoom_job(store, "b.example", {}, [&](quorvel::shell::BrowserContext&, auto, auto level) {
    // A host without a stored level gives a successful, empty answer; value() would throw on an
    // error.
    missing.set_value(level.value());
  });
  auto loaded = corrections.get_future().get();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->size(), 1u);
  EXPECT_EQ(zoom.get_future().get(), std::make_pair(uint64_t{17}, std::optional<double>(2.0)));
  EXPECT_EQ(missing.get_future().get(), std::nullopt);
  // Without a store the request is dropped and its callback must not run.
  qs::request_site_rules(nullptr, [](quorvel::shell::BrowserContext&, auto) { FAIL() << "no store, no job"; });
  qs::shutdown_profile_store(store);
}
