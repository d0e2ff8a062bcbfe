/*
 * Runs the corrections subcommand as a child process and checks its exit status, both output
 * streams and the files it leaves. Each test has its own temporary home; write_corrections builds
 * the profile database through the store, and with_profile points the child at that folder.
 * Seeding has to come before the run, because a profile without a database is itself a tested
 * refusal.
 */
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "main/usage.h"
#include "main/entry_test_util.h"
#include "store/open.h"
#include "test_support/temp_dir.h"

namespace qt = quorvel::test;
namespace qs = quorvel::store;
namespace fs = std::filesystem;

namespace {

qt::ProcessOptions with_profile(const qt::TempDir& home, const fs::path& profile) {
  auto o = qt::options_with_home(home.path());
  o.env["QUORVEL_PROFILE_DIR"] = profile.string();
  return o;
}

// An ASSERT failure here returns from this helper only, so the calling test carries on. The
// connection closes on return, before the child opens the same database.
void write_corrections(const fs::path& profile, const std::string& values) {
  fs::create_directories(profile);
  auto conn = qs::open_and_migrate(profile / "profile.sqlite");
  ASSERT_TRUE(conn.has_value()) << conn.error().to_string();
  if (!values.empty()) {
    ASSERT_TRUE(conn->exec("INSERT INTO verdict_corrections VALUES " + values).has_value());
  }
}

}  // namespace

TEST(CorrectionsCommand, WritesTheLinesToStandardOutputAndCountsThemOnStandardError) {
  qt::TempDir home;
  const fs::path profile = home.path() / "p";
  // The rows go in as b then a but are expected as a then b, so the output does not follow
  // insertion order. Label 0 or 1 becomes false or true, and NULL becomes null.
  write_corrections(profile, "('b.example', 'slop', 0, 2, NULL, NULL), ('a.example', 'ai_built', 1, 1, 42, 'indirect')");
  auto r = qt::run_quorvel({"corrections"}, with_profile(home, profile));
  EXPECT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(r.out,
            "{\"host\":\"a.example\",\"head\":\"ai_built\",\"label\":true,\"created_ms\":1,\"score\":42,\"evidence\":"
            "\"indirect\"}\n"
            "{\"host\":\"b.example\",\"head\":\"slop\",\"label\":false,\"created_ms\":2,\"score\":null,\"evidence\":"
            "null}\n");
  EXPECT_EQ(r.err, "exported 2 correction(s)\n");
}

TEST(CorrectionsCommand, WritesToTheOutFileAndReportsZeroForAnEmptyTable) {
  qt::TempDir home;
  const fs::path profile = home.path() / "p";
  // An empty string skips the INSERT but still creates the database, so this is an empty table and
  // not a missing profile.
  write_corrections(profile, "");
  const fs::path out = home.path() / "out.jsonl";
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // child starts; a size of 0 then proves it was replaced.
  std::ofstream(out) << "old content";
  auto r = qt::run_quorvel({"corrections", "--out", out.string()}, with_profile(home, profile));
  EXPECT_TRUE(r.exited(0)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "exported 0 correction(s)\n");
  EXPECT_EQ(fs::file_size(out), 0u);
}

TEST(CorrectionsCommand, Refusals) {
  qt::TempDir home;
  const fs::path profile = home.path() / "p";
  fs::create_directories(profile);
  auto missing = qt::run_quorvel({"corrections"}, with_profile(home, profile));
  EXPECT_TRUE(missing.exited(1));
  EXPECT_EQ(missing.err, "error: no Quorvel profile at " + (profile / "profile.sqlite").string() + "\n");
  // The refused run must not create a database in the folder it looked in.
  EXPECT_TRUE(fs::is_empty(profile));
  // A failed export leaves an earlier one as it was.
  const fs::path kept = home.path() / "kept.jsonl";
  std::ofstream(kept) << "earlier export";
  auto failed = qt::run_quorvel({"corrections", "--out", kept.string()}, with_profile(home, profile));
  EXPECT_TRUE(failed.exited(1));
  std::ifstream in(kept);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier export");
  // The two entries are the profile folder and kept.jsonl; a leftover partial export would be a
  // third.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 2);

  // There is still no database here, so getting the argument error shows that arguments are
  // checked before the profile.
  auto word = qt::run_quorvel({"corrections", "word"}, with_profile(home, profile));
  EXPECT_TRUE(word.exited(1));
  EXPECT_EQ(word.err, "error: unexpected argument word\n\n" + std::string(quorvel::main::kUsageText) + "\n");

  auto no_value = qt::run_quorvel({"corrections", "--out"}, with_profile(home, profile));
  EXPECT_EQ(no_value.err, "error: --out needs a value\n");

  // Without a database the run would stop at the missing profile and never reach the output path.
  write_corrections(profile, "");
  const fs::path bad = home.path() / "no-such-folder" / "out.jsonl";
  auto unwritable = qt::run_quorvel({"corrections", "--out", bad.string()}, with_profile(home, profile));
  EXPECT_TRUE(unwritable.exited(1));
  EXPECT_EQ(unwritable.err, "error: creating " + bad.string() + ": No such file or directory\n");
}
