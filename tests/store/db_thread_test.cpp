/*
 * Runs the profile store's database thread, its read connection, its log truncation timer and its
 * write-ahead log bound against real SQLite files in temporary directories. Jobs are queued from
 * the test thread and run on the store's own threads, so most tests shut the store down, or wait
 * on a future or condition variable, before they look at what the jobs left behind. Time is
 * controlled where it matters: the truncation sleep is replaced by one that the test steps. The
 * log tests work on plain connections and judge checkpoints by the sizes of the database file and
 * its log.
 */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "store/db_thread.h"
#include "store/wal_bound.h"
#include "store_test_support.h"

namespace qs = quorvel::store;
using namespace quorvel::store::test;

namespace {

// `sleep` is what the truncation timer waits with. Left out, an empty function is passed on, and
// only the truncation test supplies its own.
qs::ProfileStore open_store(const quorvel::test::TempDir& dir, std::shared_ptr<qs::MainThreadPoster> poster,
                            qs::SleepFunction sleep = {}) {
  auto opened = qs::open_profile_store(dir.path(), std::move(poster), {}, std::move(sleep));
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().to_string());
  return std::move(opened->store);
}

}  // namespace

TEST(DbThread, RunsJobsInQueueOrderOnItsOwnNamedThread) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto store = open_store(dir, loop);
  std::vector<int> seen;  // touched only on the database thread
  std::string name;
  // The jobs hold references to `seen` and `name`, so both must outlive the queue. The loop
  // counter is copied, because a job may run long after its iteration has ended.
  for (int i = 0; i < 100; ++i) {
    qs::submit_db_job(store, [&seen, &name, i](qs::Connection&) {
      seen.push_back(i);
      if (name.empty()) name = quorvel::base::current_thread_name();
    });
  }
  // Reading `seen` and `name` without a lock is sound only after this call, which drains the queue
  // and joins the thread that writes them.
  ASSERT_TRUE(qs::shutdown_profile_store(store));
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(name, "quorvel-db");
}

TEST(DbThread, AThrowingJobIsReportedAndTheNextJobRunsOnTheSameConnection) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto store = open_store(dir, loop);
  // Capture starts before any job is queued and is read only after shutdown, because the report is
  // written on the database thread at a time the test doesn't control.
  testing::internal::CaptureStderr();
  qs::submit_db_job(store, [](qs::Connection& c) { (void)c.exec("CREATE TABLE t (x)"); });
  // Throws with a transaction open and a row already inserted, so the connection is left in the
  // worst state for the job that follows.
  qs::submit_db_job(store, [](qs::Connection& c) {
    (void)c.exec("BEGIN; INSERT INTO t VALUES (99);");
    throw std::runtime_error("boom");
  });
  auto count = run_on_db(store, [](qs::Connection& c) {
    (void)c.exec("INSERT INTO t VALUES (1)");
    return query_int(c, "SELECT count(*) FROM t");
  });
  qs::shutdown_profile_store(store);
  std::string err = testing::internal::GetCapturedStderr();
  // Only the row from the last job counts. Had the thrown job's transaction been kept open or
  // committed, the 99 would still be there and the count would be 2.
  EXPECT_EQ(count, 1);
  EXPECT_NE(err.find("database job panicked\n"), std::string::npos) << err;
}

TEST(DbThread, ShutdownDrainsQueuedWritesBeforeJoining) {
  quorvel::test::TempDir dir;
  {
    // The inner block ends the store's life before the file is opened again, so the count below
    // comes from what reached the file and not from the store's own connection.
    auto loop = std::make_shared<TestLoop>();
    auto store = open_store(dir, loop);
    qs::submit_db_job(store, [](qs::Connection& c) { (void)c.exec("CREATE TABLE t (x)"); });
    for (int i = 0; i < 500; ++i) {
      qs::submit_db_job(store, [i](qs::Connection& c) {
        auto s = c.prepare("INSERT INTO t VALUES (?1)");
        s->bind(1, i);
        (void)s->run();
      });
    }
    EXPECT_TRUE(qs::shutdown_profile_store(store));
  }
  auto conn = open_db(dir.path() / "profile.sqlite");
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM t"), 500);
}

TEST(DbThread, DroppingTheLastStoreCopyAlsoDrainsTheQueue) {
  quorvel::test::TempDir dir;
  {
    auto loop = std::make_shared<TestLoop>();
    auto store = open_store(dir, loop);
    qs::submit_db_job(store, [](qs::Connection& c) {
      // The pause makes it likely that the job is still running when the store leaves its scope.
      // If the last copy went away without waiting, the table `late` would be missing when the
      // file is reopened.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      (void)c.exec("CREATE TABLE late (x); INSERT INTO late VALUES (1);");
    });
  }
  auto conn = open_db(dir.path() / "profile.sqlite");
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM late"), 1);
}

TEST(DbThread, AJobAfterShutdownIsDroppedWithOneLineAndItsCapturesReleased) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto store = open_store(dir, loop);
  qs::shutdown_profile_store(store);
  auto captured = std::make_shared<int>(7);
  // Once the pointer is moved into the job, the closure holds the sole strong reference. An
  // expired `watch` therefore proves that the dropped job was destroyed, not parked in a queue.
  std::weak_ptr<int> watch = captured;
  bool ran = false;
  testing::internal::CaptureStderr();
  qs::submit_db_job(store, [captured = std::move(captured), &ran](qs::Connection&) { ran = true; });
  // A second job shows that the line is printed for each dropped job and not just for the first.
  qs::submit_db_job(store, [&ran](qs::Connection&) { ran = true; });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(err,
            "database thread is not running; dropped a job\n"
            "database thread is not running; dropped a job\n");
}

TEST(DbThread, ResultsArriveOnTheMainLoopInOrder) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto store = open_store(dir, loop);
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> answers;
  std::thread::id loop_thread, db_thread;
  for (int i = 0; i < 10; ++i) {
    qs::submit_db_query(
        store,
        [i, &db_thread](qs::Connection&) {
          // Written without the lock, on the database thread. The test reads it only after all ten
          // answers have come, and each query runs before its answer is delivered.
          db_thread = std::this_thread::get_id();
          return i;
        },
        [&](quorvel::shell::BrowserContext& ctx, int v) {
          std::lock_guard lock(m);
          EXPECT_EQ(ctx.instance, "test");
          loop_thread = std::this_thread::get_id();
          answers.push_back(v);
          cv.notify_all();
        });
  }
  std::unique_lock lock(m);
  // The predicate covers answers that came before the wait began; a bare wait could miss the last
  // notification and hang.
  cv.wait(lock, [&] { return answers.size() == 10; });
  EXPECT_EQ(answers, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Together with the next check this tells the loop's thread apart from both the database thread
  // and the test's thread, so no answer is run in place by the query or by the caller.
  EXPECT_NE(loop_thread, db_thread);
  EXPECT_NE(loop_thread, std::this_thread::get_id());
}

// A sleep the test releases one step at a time, so the debounce is checked without timing luck.
class SteppedSleep {
 public:
  // Announces the sleeper, then blocks until a release is there and uses it up, so one release
  // ends exactly one sleep. `slept_` counts the finished sleeps for `release_one`.
  void operator()(std::chrono::milliseconds d) {
    std::unique_lock lock(m_);
    EXPECT_EQ(d, qs::kTruncateDebounce);
    ++sleeping_;
    EXPECT_EQ(sleeping_, 1) << "a second timer thread is sleeping";
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ > 0; });
    --released_;
    --sleeping_;
    ++slept_;
    cv_.notify_all();
  }
  void wait_until_sleeping() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return sleeping_ > 0; });
  }
  // Returns only when a sleep has ended, not merely been allowed to. Example: `slept_` is 0, so
  // `before` is 0; the sleeper wakes, sets `sleeping_` to 0 and `slept_` to 1, and the call
  // returns. A `wait_until_sleeping` that follows then can't mistake the old sleep for a new one.
  void release_one() {
    std::unique_lock lock(m_);
    int before = slept_;
    ++released_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return slept_ > before; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int sleeping_ = 0, released_ = 0, slept_ = 0;
};

TEST(DbThread, TruncationRequestsInABurstStartOneTimerAndQueueOneJob) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<TestLoop>();
  auto sleep = std::make_shared<SteppedSleep>();
  std::string timer_name;
  auto store = open_store(dir, loop, [sleep, &timer_name](std::chrono::milliseconds d) {
    timer_name = quorvel::base::current_thread_name();
    (*sleep)(d);
  });
  for (int i = 0; i < 10; ++i) qs::spawn_db_truncate_thread(store);
  // Every request raises the generation, even when a timer is already pending. That is how the
  // timer can tell, after its sleep, that more requests came in.
  EXPECT_EQ(store.truncate_generation->load(), 10u);
  EXPECT_TRUE(store.truncate_pending->load());
  // The timer must be inside its sleep before the next request is made; otherwise that request
  // could count as part of the first burst and no second round would follow.
  sleep->wait_until_sleeping();
  // A request during the first sleep sends the timer round once more.
  qs::spawn_db_truncate_thread(store);
  sleep->release_one();
  // A second sleep begins because the generation moved during the first. No request is made during
  // this one, so the next release lets the timer finish.
  sleep->wait_until_sleeping();
  EXPECT_TRUE(store.truncate_pending->load());
  sleep->release_one();
  // The timer clears the flag just before it queues its job and ends.
  for (int i = 0; i < 10'000 && store.truncate_pending->load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(store.truncate_pending->load());
  // Linux keeps 15 characters of a thread name, which is the length of "quorvel-db-trun".
  EXPECT_EQ(timer_name, "quorvel-db-trun");  // "quorvel-db-truncate" as Linux keeps it
  qs::shutdown_profile_store(store);
}

TEST(DbThread, TruncateWalFailsWhileAnotherReaderHoldsTheLog) {
  quorvel::test::TempDir dir;
  auto path = dir.path() / "profile.sqlite";
  auto writer = open_db(path);
  exec_ok(writer, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  auto reader = open_db(path);
  exec_ok(reader, "BEGIN");
  // A plain BEGIN takes no snapshot; this first read does. The writer's next insert then lies
  // beyond what the reader sees, and the log can't be reset while the reader still needs it.
  EXPECT_EQ(query_int(reader, "SELECT count(*) FROM t"), 1);
  exec_ok(writer, "INSERT INTO t VALUES (2)");
  // With no busy timeout on either side the refusal comes at once instead of after a wait.
  reader.set_busy_timeout(0);
  writer.set_busy_timeout(0);
  auto truncated = qs::truncate_wal(writer);
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().message, "another database reader prevented clearing the database log; try again");
  exec_ok(reader, "COMMIT");
  EXPECT_TRUE(qs::truncate_wal(writer).has_value());
  // A truncating checkpoint leaves the log file in place at zero length, so its size can still be
  // asked for.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "profile.sqlite-wal"), 0u);
}

TEST(DbThread, ReadPragmaIntReadsTheFirstColumn) {
  quorvel::test::TempDir dir;
  auto conn = open_db(dir.path() / "profile.sqlite");
  // A new file already reports 9, so `open_db` sets up the schema. This number has to move with
  // the schema version.
  EXPECT_EQ(qs::read_pragma_int(conn, "user_version").value(), 9);
  // 2 is SQLite's incremental mode, in which free pages stay in the file until an incremental
  // vacuum releases them.
  EXPECT_EQ(qs::read_pragma_int(conn, "auto_vacuum").value(), 2);
  EXPECT_FALSE(qs::read_pragma_int(conn, "no_such_pragma(").has_value());
}

namespace {

struct PageCounts {
  // `pages` is the size of the whole database, and the pages counted in `free` are part of it.
  int64_t pages, free;
};
PageCounts page_counts(qs::Connection& conn) {
  return {qs::read_pragma_int(conn, "page_count").value(), qs::read_pragma_int(conn, "freelist_count").value()};
}

// Adds small rows to `table` until `done` holds (false when it was stepped over).
bool add_rows_until(qs::Connection& conn, const std::string& table, const std::function<bool(PageCounts)>& done,
                    const std::function<bool(PageCounts)>& overshot) {
  // Rows of 900 bytes fit about four to a 4096-byte page, so the counts move in small steps and an
  // exact target can be met. The counts are read before each insert, so a target that already
  // holds adds nothing.
  auto insert = conn.prepare("INSERT INTO " + table + " VALUES (zeroblob(900))");
  for (int i = 0; i < 100'000; ++i) {
    const PageCounts now = page_counts(conn);
    if (done(now)) return true;
    if (overshot(now)) return false;
    // A statement that has run must be reset before it can run again.
    insert->reset();
    if (!insert->run()) return false;
  }
  return false;
}

// A file (4096-byte pages, a version above ours, so that opening it adds no tables) with exactly
// `free_pages` on its free list and, when `total_pages` is above 0, exactly that many pages.
void make_file_with_free_pages(const std::filesystem::path& path, int auto_vacuum, int64_t total_pages,
                               int64_t free_pages) {
  // Opened directly and not through `open_db`, because the page size and the vacuum mode must be
  // set before the first table exists.
  auto conn = qs::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  exec_ok(*conn, "PRAGMA page_size = 4096; PRAGMA auto_vacuum = " + std::to_string(auto_vacuum) +
                     "; PRAGMA journal_mode = WAL; PRAGMA user_version = 12;"
                     "CREATE TABLE keep (x); CREATE TABLE junk (x); CREATE TABLE fill (x);");
  auto blob = [&](const std::string& table, int64_t pages) {
    // An overflow page of 4096 bytes carries 4092 bytes of content, so 4000 bytes per page asked
    // for comes out slightly under the number of pages named.
    auto insert = conn->prepare("INSERT INTO " + table + " VALUES (zeroblob(?1))");
    insert->bind(1, pages * 4000);
    ASSERT_TRUE(insert->run().has_value());
  };
  // The 64 extra pages make up for that shortfall. For 2048 free pages the blob has 2112 * 4000 =
  // 8,448,000 bytes, about 2065 pages, so deleting it frees a few more than needed and the surplus
  // is taken away below.
  blob("junk", free_pages + 64);
  if (total_pages > 0) {
    // Grow the file to exactly its size while nothing is free, then free the junk: the size stays.
    blob("keep", total_pages - free_pages - 200);
    // The blob above stops some 200 pages short on purpose, and small rows close the gap, since
    // one large blob could not be aimed at an exact page count.
    ASSERT_TRUE(add_rows_until(*conn, "keep", [&](PageCounts c) { return c.pages == total_pages; },
                               [&](PageCounts c) { return c.pages > total_pages; }));
  }
  exec_ok(*conn, "DELETE FROM junk");
  if (auto_vacuum == 2) {
    // In incremental mode the surplus is cut from the file. In the other branch small rows use it
    // up, and as they draw on the free list first, the total set above doesn't change.
    exec_ok(*conn, "PRAGMA incremental_vacuum(" + std::to_string(page_counts(*conn).free - free_pages) + ")");
  } else {
    ASSERT_TRUE(add_rows_until(*conn, "fill", [&](PageCounts c) { return c.free == free_pages; },
                               [&](PageCounts c) { return c.free < free_pages; }));
  }
  exec_ok(*conn, "PRAGMA wal_checkpoint(TRUNCATE)");
  const PageCounts made = page_counts(*conn);
  // Checks the file before the store opens it, so a wrong recipe shows up here and not as a wrong
  // threshold.
  ASSERT_EQ(made.free, free_pages);
  if (total_pages > 0) {
    ASSERT_EQ(made.pages, total_pages);
  }
}

std::vector<int64_t> vacuum_and_free_list_after_start(const std::filesystem::path& dir) {
  auto opened = qs::open_profile_store(dir, std::make_shared<TestLoop>());
  EXPECT_TRUE(opened.has_value());
  // The query runs as a job on the store's own connection, after start-up has had its chance to
  // compact.
  auto v = run_on_db(opened->store, [](qs::Connection& c) {
    return std::vector<int64_t>{qs::read_pragma_int(c, "auto_vacuum").value(),
                                qs::read_pragma_int(c, "freelist_count").value()};
  });
  qs::shutdown_profile_store(opened->store);
  return v;
}

}  // namespace

TEST(DbThread, StartUpCompactsExactlyFromItsThresholds) {
  constexpr int64_t kMiBPages = 1'048'576 / 4096;
  // The cases are written in pages, 256 to the MiB. If a threshold changes, the build stops here
  // instead of the cases silently testing some other boundary.
  static_assert(qs::kIncrementalVacuumMinFreeBytes == kMiBPages * 4096);
  static_assert(qs::kFullVacuumMinFreeBytes == 8 * kMiBPages * 4096);
  struct Case {
    int auto_vacuum;
    int64_t total_pages;  // 0: whatever it comes to
    int64_t free_pages;
    bool compacted;
  } cases[] = {
      {2, 0, kMiBPages, true},                   // exactly 1 MiB free
      {2, 0, kMiBPages - 1, false},              // one page less
      {0, 4 * 8 * kMiBPages, 8 * kMiBPages, true},        // exactly 8 MiB, exactly a quarter
      {0, 4 * 8 * kMiBPages, 8 * kMiBPages - 1, false},   // a page under 8 MiB (and under a quarter)
      {0, 4 * 8 * kMiBPages + 1, 8 * kMiBPages, false},   // 8 MiB, but a page under a quarter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "auto_vacuum " << c.auto_vacuum << ", " << c.total_pages << " pages, "
                                    << c.free_pages << " free");
    quorvel::test::TempDir dir;
    make_file_with_free_pages(dir.path() / "profile.sqlite", c.auto_vacuum, c.total_pages, c.free_pages);
    if (HasFatalFailure()) return;
    auto after = vacuum_and_free_list_after_start(dir.path());
    // Both kinds of compaction end in the same state: a file that began with mode 0 is switched to
    // incremental as well, and nothing is left free. For the quarter rule, 2048 of 8192 pages is
    // exactly enough, while 2048 of 8193 falls short.
    if (c.compacted) {
      EXPECT_EQ(after, (std::vector<int64_t>{2, 0}));
    } else {
      // A file left alone keeps both its vacuum mode and its exact number of free pages.
      EXPECT_EQ(after, (std::vector<int64_t>{c.auto_vacuum, c.free_pages}));
    }
  }
}

TEST(DbThread, JobsFromManyThreadsAllRunKeepingEachSendersOrder) {
  quorvel::test::TempDir dir;
  auto store = open_store(dir, std::make_shared<TestLoop>());
  std::vector<std::vector<int>> seen(4);  // touched only on the database thread
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&store, &seen, p] {
      for (int i = 0; i < 250; ++i) qs::submit_db_job(store, [&seen, p, i](qs::Connection&) { seen[p].push_back(i); });
    });
  }
  // All senders must be done before shutdown, because a job queued after it is dropped and a list
  // would come up short.
  for (auto& t : producers) t.join();
  ASSERT_TRUE(qs::shutdown_profile_store(store));
  for (const auto& list : seen) {
    ASSERT_EQ(list.size(), 250u);
    // How the four senders interleave is left open; only the order within each sender's own list
    // is checked.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  }
}

TEST(DbThread, ACommitThatFailsIsRolledBackSoNothingStaysLocked) {
  quorvel::test::TempDir dir;
  auto store = open_store(dir, std::make_shared<TestLoop>());
  // The deferred foreign key is checked only at COMMIT, which then fails and leaves the transaction open.
  auto outcome = run_on_db(store, [](qs::Connection& c) {
    return qs::with_transaction(c, [&]() -> quorvel::base::Status {
      return c.exec("PRAGMA defer_foreign_keys = ON;"
                    "INSERT INTO visits (url_id, visited_ms, transition) VALUES (12345, 1, 'link');");
    });
  });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().to_string(), "FOREIGN KEY constraint failed");
  auto after = run_on_db(store, [](qs::Connection& c) {
    return std::pair{c.in_transaction(), query_int(c, "SELECT count(*) FROM visits")};
  });
  EXPECT_EQ(after, std::pair(false, int64_t{0}));
  // Another process can take the write lock at once.
  auto other = open_db(dir.path() / "profile.sqlite");
  other.set_busy_timeout(0);
  // BEGIN IMMEDIATE asks for the write lock straight away, and with no busy timeout a lock left
  // behind by the store, which is still open here, would fail it.
  auto begun = other.exec("BEGIN IMMEDIATE");
  ASSERT_TRUE(begun.has_value()) << begun.error().to_string();
  exec_ok(other, "ROLLBACK");
  qs::shutdown_profile_store(store);
}

TEST(DbThread, ALogPastItsBoundStartsOverOnceTheReadersHoldingItAreDone) {
  quorvel::test::TempDir dir;
  const auto path = dir.path() / "profile.sqlite";
  const auto log = dir.path() / "profile.sqlite-wal";
  auto writer = open_db(path);
  qs::WalBound wal(1024 * 1024);
  ASSERT_TRUE(wal.install(writer, qs::kBusyTimeoutMs).has_value());
  exec_ok(writer, "CREATE TABLE t (x)");
  // Another process in the middle of a read: no checkpoint can pass its snapshot.
  auto reader = open_db(path);
  exec_ok(reader, "BEGIN");
  EXPECT_EQ(query_int(reader, "SELECT count(*) FROM t"), 0);
  for (int i = 0; i < 3; ++i) exec_ok(writer, "INSERT INTO t VALUES (zeroblob(1000000))");
  const auto grown = std::filesystem::file_size(log);
  // The log runs to about three times its 1 MiB bound, because the bound gives way to a reader
  // that still needs the old pages.
  EXPECT_GT(grown, 3'000'000u);
  exec_ok(reader, "COMMIT");
  // The next commit that has grown the log by an eighth of the bound since the last try checkpoints all of
  // it, and the log starts over from its beginning instead of growing on.
  exec_ok(writer, "INSERT INTO t VALUES (zeroblob(200000))");
  // The insert of 200,000 bytes is more than an eighth of the bound, 131,072 bytes, so this commit
  // does make a new try.
  const auto checkpointed = std::filesystem::file_size(log);
  exec_ok(writer, "INSERT INTO t VALUES (zeroblob(1000000))");
  // Starting over writes from the front of the log without shortening the file. The new 1,000,000
  // bytes fit into the 3 MB already there, so the size stays equal; appended, they would show.
  EXPECT_EQ(std::filesystem::file_size(log), checkpointed);
  EXPECT_LE(checkpointed, grown + 300'000);
  EXPECT_EQ(query_int(reader, "SELECT count(*) FROM t"), 5);
}

TEST(DbThread, ALogPastItsBoundStartsOverWhileTheCheckpointerKeepsCopyingABurst) {
  quorvel::test::TempDir dir;
  const auto path = dir.path() / "profile.sqlite";
  const auto log = dir.path() / "profile.sqlite-wal";
  auto writer = open_db(path);
  constexpr int64_t kBound = 8 * 1024 * 1024;
  qs::WalBound wal(kBound);
  ASSERT_TRUE(wal.install(writer, qs::kBusyTimeoutMs).has_value());
  exec_ok(writer, "CREATE TABLE t (x)");
  // Commits back to back, as an import's chunks come: past the checkpointer's threshold every commit wakes
  // it, so it is copying whenever the log passes its bound.
  uintmax_t largest = 0;
  // 120 commits of 400,000 bytes make 48 MB, several times the bound, so the log has to start over
  // repeatedly to stay under the limit checked below.
  for (int i = 0; i < 120; ++i) {
    exec_ok(writer, "INSERT INTO t VALUES (zeroblob(400000))");
    largest = std::max(largest, std::filesystem::file_size(log));
  }
  // The extra 1,000,000 bytes leave room for the commit that crosses the bound, since the log can
  // be dealt with only after a commit has been written to it.
  EXPECT_LT(largest, static_cast<uintmax_t>(kBound + 1'000'000));
  EXPECT_EQ(query_int(writer, "SELECT count(*) FROM t"), 120);
}

TEST(DbThread, TheCheckpointerCopiesTheLogBackAndTheLogStartsOver) {
  quorvel::test::TempDir dir;
  const auto path = dir.path() / "profile.sqlite";
  const auto log = dir.path() / "profile.sqlite-wal";
  auto writer = open_db(path);
  qs::WalBound wal;
  ASSERT_TRUE(wal.install(writer, qs::kBusyTimeoutMs).has_value());
  exec_ok(writer, "CREATE TABLE t (x)");
  // Past the checkpointer's threshold, far below the bound: the writer leaves the copying to it.
  exec_ok(writer, "INSERT INTO t VALUES (zeroblob(5000000))");
  // The copying happens on another thread, so the file sizes mean nothing until it has finished.
  wal.wait_for_checkpointer();
  EXPECT_GT(std::filesystem::file_size(path), 5'000'000u);
  const auto copied = std::filesystem::file_size(log);
  exec_ok(writer, "INSERT INTO t VALUES (zeroblob(1000000))");
  // An equal size shows that the second insert reused the front of the log; appended, it would
  // have taken the log from about 5 MB to 6 MB.
  EXPECT_EQ(std::filesystem::file_size(log), copied);
  EXPECT_EQ(query_int(writer, "SELECT count(*) FROM t"), 2);
}

TEST(DbThread, TheCheckpointerLeavesABurstOfCommitsAloneUntilTheWriterPauses) {
  quorvel::test::TempDir dir;
  const auto path = dir.path() / "profile.sqlite";
  auto writer = open_db(path);
  // A pause longer than the test: every commit below belongs to one burst.
  qs::WalBound wal(qs::kWalBoundBytes, std::chrono::hours(1));
  ASSERT_TRUE(wal.install(writer, qs::kBusyTimeoutMs).has_value());
  exec_ok(writer, "CREATE TABLE t (x)");
  const auto before = std::filesystem::file_size(path);
  // Each commit is past the checkpointer's threshold and wakes it; none is copied into the file.
  for (int i = 0; i < 4; ++i) exec_ok(writer, "INSERT INTO t VALUES (zeroblob(5000000))");
  // The 20 MB sit in the log alone. The count that follows still finds all four rows, because
  // SQLite reads the log together with the file.
  EXPECT_EQ(std::filesystem::file_size(path), before);
  EXPECT_EQ(query_int(writer, "SELECT count(*) FROM t"), 4);
}

TEST(DbThread, ReadsRunBesideALongJobOnAConnectionThatCannotWrite) {
  quorvel::test::TempDir dir;
  auto store = open_store(dir, std::make_shared<TestLoop>());
  // Declared after the store and so destroyed before it: if an assertion leaves the test early,
  // the broken promise wakes the long job and the store's draining can end.
  std::promise<void> release;
  auto released = release.get_future().share();
  qs::submit_db_job(store, [released](qs::Connection&) { released.wait(); });  // a long import chunk, say

  std::promise<std::pair<std::string, std::string>> read;
  qs::submit_db_read(store, [&read](qs::Connection& c) {
    // The write is attempted on the read connection to get its refusal. An empty text would mean
    // that the insert went through.
    auto wrote = c.exec("INSERT INTO site_zoom VALUES ('a.example', 2.0)");
    read.set_value({quorvel::base::current_thread_name(), wrote ? "" : wrote.error().to_string()});
  });
  auto future = read.get_future();
  // The wait is bounded because the database thread stays blocked until `release` is set. A read
  // queued behind the long job would never finish, and this reports it after ten seconds.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [thread, refusal] = future.get();
  EXPECT_EQ(thread, "quorvel-db-read");
  EXPECT_EQ(refusal, "attempt to write a readonly database");
  // Must come before the shutdown, which waits for queued jobs and would otherwise wait forever
  // for the long one.
  release.set_value();
  qs::shutdown_profile_store(store);
}
