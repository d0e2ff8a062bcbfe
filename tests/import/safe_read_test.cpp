#include "import/safe_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>

#include <gtest/gtest.h>

#include "import/fixture.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

store::Connection open_rw(const fs::path& p) {
  auto c = store::Connection::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << c.error().to_string();
  return std::move(*c);
}

int64_t count_rows(store::Connection& c) {
  auto s = c.prepare("SELECT count(*) FROM t");
  EXPECT_TRUE(s);
  EXPECT_TRUE(s->step().value_or(false));
  return s->column_int64(0);
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  return out;
}

struct Env {
  quorvel::test::TempDir dir;
  fs::path root() const { return dir.path() / "copies"; }
  CopyOptions options() const { return CopyOptions{root(), [](std::chrono::milliseconds) {}}; }
};

TEST(SafeReadTest, CopyShowsTheWalRowsAndLeavesTheSourceAlone) {
  Env env;
  fs::path db = env.dir.path() / "History";
  auto writer = open_rw(db);
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);"
                          "INSERT INTO t VALUES (1),(2),(3);"));
  std::string before_db = read_file(db), before_wal = read_file(db.string() + "-wal");
  ASSERT_FALSE(before_wal.empty());
  {
    auto copy = copy_locked_database(db, env.options());
    ASSERT_TRUE(copy) << copy.error().to_string();
    EXPECT_FALSE(copy->read_in_place());
    ASSERT_TRUE(copy->folder());
    EXPECT_TRUE(copy->folder()->filename().string().starts_with("quorvel-import-"));
    EXPECT_EQ(count_rows(copy->connection()), 3);
    struct stat st {};
    ASSERT_EQ(stat(env.root().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_TRUE(entries(env.root()).empty());  // released: the copy is gone
  EXPECT_EQ(read_file(db), before_db);
  EXPECT_EQ(read_file(db.string() + "-wal"), before_wal);
}

TEST(SafeReadTest, DatabaseWithoutCompanions) {
  Env env;
  fs::path db = env.dir.path() / "places.sqlite";
  { ASSERT_TRUE(open_rw(db).exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);")); }
  auto copy = copy_locked_database(db, env.options());
  ASSERT_TRUE(copy);
  EXPECT_EQ(count_rows(copy->connection()), 1);
  EXPECT_EQ(entries(*copy->folder()).size(), 1u);
}

TEST(SafeReadTest, FailedCheckFallsBackToReadingInPlace) {
  Env env;
  fs::path db = env.dir.path() / "bad.sqlite";
  {
    auto c = open_rw(db);
    ASSERT_TRUE(c.exec("PRAGMA page_size=1024; CREATE TABLE t(x); CREATE INDEX ti ON t(x);"));
    ASSERT_TRUE(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                       "INSERT INTO t SELECT printf('%0100d', i) FROM n;"));
  }
  // Scribble over pages past the schema page: the schema still reads, the quick check does not pass.
  std::string bytes = read_file(db);
  for (std::size_t i = 4096; i < 4096 + 2048 && i < bytes.size(); ++i) bytes[i] = '\x55';
  write_file(db, bytes);
  int sleeps = 0;
  CopyOptions opts{env.root(), [&](std::chrono::milliseconds ms) {
                     EXPECT_EQ(ms.count(), 300);
                     ++sleeps;
                   }};
  auto in_place = copy_locked_database(db, opts);
  ASSERT_TRUE(in_place) << in_place.error().to_string();
  EXPECT_TRUE(in_place->read_in_place());
  EXPECT_FALSE(in_place->folder());
  EXPECT_EQ(sleeps, 2);
  EXPECT_TRUE(entries(env.root()).empty());  // every failed attempt removed its folder
}

// A database past the copy bound (here a sparse one, as a damaged or hostile profile can hold) is read where
// it lies: nothing of it is written, and no attempt is repeated.
TEST(SafeReadTest, ADatabasePastTheCopyBoundIsReadInPlace) {
  Env env;
  fs::path db = env.dir.path() / "places.sqlite";
  { ASSERT_TRUE(open_rw(db).exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);")); }
  fs::resize_file(db, kMaxCopyBytes + 1);
  int sleeps = 0;
  CopyOptions opts{env.root(), [&](std::chrono::milliseconds) { ++sleeps; }};
  auto read = copy_locked_database(db, opts);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_TRUE(read->read_in_place());
  EXPECT_EQ(count_rows(read->connection()), 1);
  EXPECT_EQ(sleeps, 0);
  EXPECT_TRUE(entries(env.root()).empty());
}

TEST(SafeReadTest, NeitherCopyNorInPlace) {
  Env env;
  auto missing = copy_locked_database(env.dir.path() / "nothing.db", env.options());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("copying the database failed ("));
  EXPECT_TRUE(missing.error().message.ends_with("), and reading it in place failed too"));
  EXPECT_NE(missing.error().message.find("nothing.db"), std::string::npos);
  auto dots = copy_locked_database(env.dir.path() / "..", env.options());
  ASSERT_FALSE(dots);
  EXPECT_NE(dots.error().message.find("(not a file path)"), std::string::npos);
}

void set_age(const fs::path& p, int64_t seconds_ago) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds_ago;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(SafeReadTest, SweepByAgeTypeAndPrefix) {
  Env env;
  fs::path r = env.root();
  fs::create_directories(r);
  struct Case {
    std::string name;
    int64_t age;
    bool dir;
    bool removed;
  } cases[] = {
      {"quorvel-import-young", 59 * 60, true, false}, {"quorvel-import-old", 61 * 60, true, true},
      {"plonix-import-old", 61 * 60, true, true},     {"tolvina-import-old", 61 * 60, true, true},
      {"quorvel-import-file", 61 * 60, false, false}, {"other-old", 61 * 60, true, false},
      {"quorvel-import-future", -3600, true, false},
  };
  for (const auto& c : cases) {
    if (c.dir) write_file(r / c.name / "x", "1");
    else write_file(r / c.name, "1");
    set_age(r / c.name, c.age);
  }
  fs::create_directories(env.dir.path() / "target");
  write_file(env.dir.path() / "target/keep", "1");
  fs::create_directory_symlink(env.dir.path() / "target", r / "quorvel-import-link");
  set_age(r / "quorvel-import-link", 7200);
  // Another user's directory is left alone (only root can make one here).
  bool other_owner = geteuid() == 0;
  if (other_owner) {
    write_file(r / "quorvel-import-theirs" / "x", "1");
    ASSERT_EQ(chown((r / "quorvel-import-theirs").c_str(), 65534, 65534), 0);
    set_age(r / "quorvel-import-theirs", 7200);
  }
  remove_import_copies(r);
  if (other_owner) {
    EXPECT_TRUE(fs::exists(r / "quorvel-import-theirs"));
  }
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(r / c.name), c.removed) << c.name;
  EXPECT_TRUE(fs::exists(env.dir.path() / "target/keep"));
  EXPECT_TRUE(fs::is_symlink(r / "quorvel-import-link"));
}

TEST(SafeReadTest, JsonCapsAndRoots) {
  quorvel::test::TempDir dir;
  fs::path f = dir.path() / "Bookmarks";
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  write_file(f, nested(320));
  EXPECT_TRUE(read_json_value_file(f));
  write_file(f, nested(321));
  EXPECT_EQ(read_json_value_file(f).error().message, "the file is nested too deeply");
  // Brackets inside strings, also after an escaped quote, do not count.
  write_file(f, "[\"[[[\\\"[[[\"," + nested(319) + "]");
  EXPECT_TRUE(read_json_value_file(f));
  write_file(f, R"({"x":1})");
  auto empty = read_bookmarks_file(f);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  write_file(f, R"({"x":1} x)");
  EXPECT_FALSE(read_bookmarks_file(f));
  write_file(f, R"({"roots":{},"roots":{}})");
  EXPECT_FALSE(read_bookmarks_file(f));
  write_file(f, R"({"roots":{"other":{"children":[]}}, "a":1, "a":2})");
  auto roots = read_bookmarks_file(f);
  ASSERT_TRUE(roots);
  EXPECT_TRUE(roots->contains("other"));
  // Exactly 64 MiB is read; one byte more is refused before reading.
  ASSERT_EQ(kMaxJsonFileBytes, 67'108'864u);
  std::string big = "[" + std::string(kMaxJsonFileBytes - 2, ' ') + "]";
  write_file(f, big);
  EXPECT_TRUE(read_json_value_file(f));
  write_file(f, big + " ");
  EXPECT_EQ(read_json_value_file(f).error().message, "the file is too large");
}

TEST(SafeReadTest, FormatCount) {
  EXPECT_EQ(format_count(50000), "50,000");
  EXPECT_EQ(format_count(200000), "200,000");
  EXPECT_EQ(format_count(999), "999");
  EXPECT_EQ(format_count(1234567), "1,234,567");
  EXPECT_EQ(format_count(0), "0");
}

}  // namespace
}  // namespace quorvel::import
