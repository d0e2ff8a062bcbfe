#include "import/store_steps.h"

#include <gtest/gtest.h>

#include "store/open.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
struct BrowserContext {};
}  // namespace quorvel::shell

namespace quorvel::import {
namespace {

// Collects posted tasks and runs them on the test's thread.
struct Poster : store::MainThreadPoster {
  std::mutex mu;
  std::vector<store::MainTask> tasks;
  void post(store::MainTask t) override {
    std::lock_guard lock(mu);
    tasks.push_back(std::move(t));
  }
};

TEST(StoreStepsTest, QueuedStepsReplyAndAStoppedThreadIsNoticedAtOnce) {
  quorvel::test::TempDir dir;
  auto conn = store::open_and_migrate(dir.path() / "profile.sqlite");
  ASSERT_TRUE(conn);
  auto poster = std::make_shared<Poster>();
  auto db = store::start_db_thread(std::move(*conn), poster);
  std::optional<base::Result<store::ImportCounts>> got;
  std::vector<store::ImportedVisit> visits{{"https://a.example/", "A", "typed", 1000}};
  ASSERT_TRUE(submit_store_history_step(db, "import:t:1", visits, history_address,
                                        [&](base::Result<store::ImportCounts> r) { got = std::move(r); }));
  bool rolled_back = false;
  ASSERT_TRUE(submit_store_rollback(db, "import:t:1", [&] { rolled_back = true; }));
  ASSERT_TRUE(store::shutdown_profile_store(db));
  shell::BrowserContext ctx;
  for (auto& t : poster->tasks) t(std::ref(ctx));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->history_added, 1u);
  EXPECT_TRUE(rolled_back);
  // The thread has stopped: nothing can be queued, and the caller learns it now.
  bool replied = false;
  EXPECT_FALSE(submit_store_history_step(db, "import:t:2", visits, history_address,
                                         [&](base::Result<store::ImportCounts>) { replied = true; }));
  EXPECT_FALSE(submit_store_bookmark_step(db, "import:t:2", "F", {}, [&](base::Result<store::ImportCounts>) {}));
  EXPECT_FALSE(submit_store_rollback(db, "import:t:2", [] {}));
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace quorvel::import
