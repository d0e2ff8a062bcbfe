#include "store/downloads.h"

#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

class Downloads : public testing::Test {
 protected:
  quorvel::test::TempDir dir;
  qs::Connection conn = open_db(dir.path() / "profile.sqlite");

  int64_t insert(int64_t started, std::optional<std::string> path = {}) {
    auto id = qs::insert_download(conn, "https://a.test/f", "f.zip", path, started);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().to_string());
    return id.value_or(-1);
  }
};

TEST_F(Downloads, TheThousandAndFirstRemovesTheOldestEvenInProgress) {
  const int64_t first = insert(5);   // same time as the next, smaller id: goes first
  const int64_t second = insert(5);
  for (int i = 0; i < 998; ++i) insert(100 + i);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM downloads"), 1000);
  insert(5000);
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM downloads"), 1000);
  auto gone = qs::get_download(conn, first);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());  // a removed id is no row and no error
  auto kept = qs::get_download(conn, second);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->state, "in_progress");

  auto list = qs::list_downloads(conn);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 200u);
  EXPECT_EQ(list->front().started_ms, 5000);
}

TEST_F(Downloads, StateUpdates) {
  const int64_t id = insert(1, "/tmp/f.zip");
  auto bad = qs::update_download_state(conn, id, "done", std::nullopt, 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown download state");
  ASSERT_TRUE(qs::update_download_state(conn, id, "completed", std::nullopt, 9).has_value());
  auto row = qs::get_download(conn, id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(**row, (qs::DownloadRow{id, "https://a.test/f", "f.zip", "/tmp/f.zip", "completed", 1, 9}));
  ASSERT_TRUE(qs::update_download_state(conn, id, "failed", "/tmp/g.zip", std::nullopt).has_value());
  row = qs::get_download(conn, id);
  EXPECT_EQ((*row)->path, "/tmp/g.zip");
  EXPECT_EQ((*row)->finished_ms, std::nullopt);
  ASSERT_TRUE(qs::update_download_state(conn, 999, "failed", std::nullopt, 1).has_value());
}

TEST_F(Downloads, ClearKeepsRunningDownloadsAndTruncatesTheLog) {
  const int64_t running = insert(1);
  const int64_t done = insert(2);
  ASSERT_TRUE(qs::update_download_state(conn, done, "completed", std::nullopt, 3).has_value());
  ASSERT_TRUE(qs::clear_finished_downloads(conn).has_value());
  EXPECT_EQ(query_int(conn, "SELECT group_concat(id) FROM downloads"), running);
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "profile.sqlite-wal"), 0u);
  ASSERT_TRUE(qs::delete_download(conn, running).has_value());
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM downloads"), 0);
}

TEST(DownloadJobs, EachStoreMarksItsEarlierRunsDownloadsFailedOnce) {
  quorvel::test::TempDir dir_a, dir_b;
  for (auto* d : {&dir_a, &dir_b}) {
    auto conn = open_db(d->path() / "profile.sqlite");
    ASSERT_TRUE(qs::insert_download(conn, "https://a.test/f", "f", std::nullopt, 1).has_value());
  }
  auto loop = std::make_shared<TestLoop>();
  auto a = qs::open_profile_store(dir_a.path(), loop);
  auto b = qs::open_profile_store(dir_b.path(), loop);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(qs::fail_interrupted_downloads_once(a->store));
  // A download started in this run stays in progress: the marking runs only once per store.
  std::promise<quorvel::base::Result<int64_t>> inserted;
  qs::insert_download_job(a->store, "https://a.test/g", "g", std::nullopt, 2,
                          [&](quorvel::shell::BrowserContext&, quorvel::base::Result<int64_t> id) { inserted.set_value(id); });
  ASSERT_TRUE(inserted.get_future().get().has_value());
  EXPECT_FALSE(qs::fail_interrupted_downloads_once(a->store));
  EXPECT_TRUE(qs::fail_interrupted_downloads_once(b->store));
  auto states = [](const qs::ProfileStore& s) {
    return run_on_db(s, [](qs::Connection& c) {
      return query_text(c, "SELECT group_concat(state) FROM (SELECT state FROM downloads ORDER BY id)");
    });
  };
  EXPECT_EQ(states(a->store), "failed,in_progress");
  EXPECT_EQ(states(b->store), "failed");
}

}  // namespace
