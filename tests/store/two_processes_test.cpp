// Two browser processes on one profile file: opening (and migrating) it at the same moment, and writing
// to it at the same time. Each process is a forked child that reports through its exit status and
// standard error.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "store/bookmarks.h"
#include "store/wal_bound.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
namespace fs = std::filesystem;
using namespace quorvel::store::test;

namespace {

// Forks one child per body; all of them start their body together once every child is running. True when
// every child exited with status 0.
bool run_together(const std::vector<std::function<int()>>& bodies) {
  int gate[2];
  if (::pipe(gate) != 0) return false;
  std::vector<pid_t> children;
  for (const auto& body : bodies) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);  // returns when the parent closes its end
      int status = body();
      std::fflush(stderr);
      ::_exit(status);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  bool all_ok = true;
  for (pid_t pid : children) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) all_ok = false;
  }
  return all_ok;
}

// A file as release 3 left it: the base tables, corrections and site rules, at user_version 3.
void write_version_3_file(const fs::path& path) {
  auto conn = qs::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn.has_value());
  exec_ok(*conn, std::string(qs::kBaseSchemaScript));
  exec_ok(*conn,
          "CREATE TABLE verdict_corrections (host TEXT NOT NULL, head TEXT NOT NULL CHECK (head IN "
          "('ai_built','slop','spoof')), label INTEGER NOT NULL CHECK (label IN (0,1)), created_ms INTEGER NOT NULL, "
          "PRIMARY KEY (host, head));"
          "CREATE TABLE site_rules (host TEXT NOT NULL, rule TEXT NOT NULL CHECK (rule IN ('always_show','no_score')), "
          "created_ms INTEGER NOT NULL, PRIMARY KEY (host, rule));"
          "INSERT INTO verdict_corrections VALUES ('a.example', 'slop', 1, 77);"
          "PRAGMA user_version = 3;");
}

int open_at_current_version(const fs::path& path) {
  auto conn = qs::open_and_migrate(path);
  if (!conn) {
    std::fprintf(stderr, "open failed: %s\n", conn.error().to_string().c_str());
    return 1;
  }
  auto version = qs::read_user_version(*conn);
  if (!version || *version != qs::kSchemaVersion) {
    std::fprintf(stderr, "opened at version %d\n", version ? *version : -1);
    return 1;
  }
  return 0;
}

}  // namespace

TEST(TwoProcesses, OpeningANewOrAnOlderFileAtOnceBothReachTheCurrentVersion) {
  for (int round = 0; round < 25; ++round) {
    for (bool older : {false, true}) {
      quorvel::test::TempDir dir;
      const fs::path path = dir.path() / "profile.sqlite";
      if (older) write_version_3_file(path);
      ASSERT_TRUE(run_together({[&] { return open_at_current_version(path); },
                                [&] { return open_at_current_version(path); }}))
          << "round " << round << (older ? ", version-3 file" : ", new file");
      auto conn = open_db(path);
      EXPECT_EQ(qs::read_user_version(conn).value(), qs::kSchemaVersion);
      // Every step ran once: the roots once, the old correction kept, the later columns there.
      EXPECT_EQ(query_int(conn, "SELECT count(*) FROM bookmarks"), 2);
      EXPECT_EQ(query_int(conn, "SELECT count(*) FROM verdict_corrections"), older ? 1 : 0);
      EXPECT_EQ(query_int(conn, "SELECT count(*) FROM pragma_table_info('knowledge_pages') WHERE name = 'tags'"), 1);
    }
  }
}

namespace {

constexpr auto kWritingFor = std::chrono::milliseconds(3000);

// Adds bookmarks (each a read of the folder and the row count, then a write) and moves every second one
// into Favorites until the time is up; the number added goes to `added_file`.
int write_bookmarks(const fs::path& profile, const std::string& name, const fs::path& added_file) {
  auto opened = qs::open_profile_store(profile, std::make_shared<TestLoop>());
  if (!opened) {
    std::fprintf(stderr, "%s: open failed: %s\n", name.c_str(), opened.error().to_string().c_str());
    return 1;
  }
  const auto until = std::chrono::steady_clock::now() + kWritingFor;
  int added = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto done = run_on_db(opened->store, [&](qs::Connection& c) -> quorvel::base::Status {
      auto guid = qs::add_bookmark(c, "other", std::nullopt, name + " " + std::to_string(added),
                                   "https://" + name + ".example/" + std::to_string(added));
      if (!guid) return std::unexpected(guid.error());
      if (added % 2 == 0) {
        if (auto moved = qs::move_bookmark(c, *guid, "favorites", 0); !moved) return std::unexpected(moved.error());
      }
      return {};
    });
    if (!done) {
      std::fprintf(stderr, "%s: bookmark %d failed: %s\n", name.c_str(), added, done.error().to_string().c_str());
      return 1;
    }
    ++added;
  }
  qs::shutdown_profile_store(opened->store);
  FILE* out = std::fopen(added_file.c_str(), "w");
  if (!out) return 1;
  std::fprintf(out, "%d", added);
  return std::fclose(out) == 0 ? 0 : 1;
}

int read_count(const fs::path& file) {
  int n = -1;
  if (FILE* in = std::fopen(file.c_str(), "r")) {
    if (std::fscanf(in, "%d", &n) != 1) n = -1;
    std::fclose(in);
  }
  return n;
}

}  // namespace

TEST(TwoProcesses, TwoWritersNeverFailAsLockedAndLoseNothing) {
  quorvel::test::TempDir dir;
  const fs::path profile = dir.path() / "p";
  { ASSERT_TRUE(qs::open_profile_store(profile, std::make_shared<TestLoop>()).has_value()); }

  // The log's size, sampled while the two write.
  std::atomic<bool> writing{true};
  std::atomic<uintmax_t> largest_log{0};
  std::thread sampler([&] {
    while (writing) {
      std::error_code ec;
      const uintmax_t size = fs::file_size(profile / "profile.sqlite-wal", ec);
      if (!ec && size > largest_log) largest_log = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  testing::internal::CaptureStderr();
  const bool ok = run_together({[&] { return write_bookmarks(profile, "one", dir.path() / "one"); },
                                [&] { return write_bookmarks(profile, "two", dir.path() / "two"); }});
  const std::string err = testing::internal::GetCapturedStderr();
  writing = false;
  sampler.join();
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(err.find("locked"), std::string::npos) << err;

  const int one = read_count(dir.path() / "one"), two = read_count(dir.path() / "two");
  ASSERT_GT(one, 0);
  ASSERT_GT(two, 0);
  auto conn = open_db(profile / "profile.sqlite");
  for (const auto& [name, n] : {std::pair{std::string("one"), one}, std::pair{std::string("two"), two}}) {
    auto s = conn.prepare("SELECT count(DISTINCT url) FROM bookmarks WHERE url LIKE ?1");
    s->bind(1, "https://" + name + ".example/%");
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(s->column_int64(0), n) << name;
  }
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM bookmarks WHERE parent_guid = 'favorites'"), (one + 1) / 2 + (two + 1) / 2);
  // Positions stayed dense in both folders despite the interleaving.
  for (const char* folder : {"favorites", "other"}) {
    auto s = conn.prepare("SELECT count(*), coalesce(max(position), -1) FROM bookmarks WHERE parent_guid = ?1");
    s->bind(1, folder);
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(s->column_int64(1), s->column_int64(0) - 1) << folder;
  }
  EXPECT_LT(largest_log.load(), static_cast<uintmax_t>(2 * qs::kWalBoundBytes));
}
