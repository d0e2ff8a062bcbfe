#include "verdict/tab_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel::verdict {
namespace {

// The registry is process-wide: each test uses its own range of tab ids and cancels what it took.
void cancel_range(TabId from, TabId to) {
  for (TabId t = from; t < to; ++t) tab_registry_cancel(t);
}

TEST(TabRegistry, NewJobCancelsTheTabsPreviousOneOnly) {
  auto first = tab_registry_acquire(100);
  auto other = tab_registry_acquire(101);
  ASSERT_TRUE(first && other);
  auto second = tab_registry_acquire(100);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->cancelled);
  EXPECT_FALSE(second->cancelled);
  EXPECT_FALSE(other->cancelled);
  tab_registry_cancel(100);
  EXPECT_TRUE(second->cancelled);
  tab_registry_cancel(100);  // no entry left: nothing happens
  cancel_range(100, 102);
}

TEST(TabRegistry, SixteenRunningJobsRefuseANewTabUntilOneEnds) {
  std::vector<JobTokenRef> running;
  for (TabId t = 200; t < 216; ++t) running.push_back(tab_registry_acquire(t));
  for (const auto& token : running) ASSERT_TRUE(token);
  EXPECT_FALSE(tab_registry_acquire(216));
  // A tab that already has an entry may still replace its job.
  auto replaced = tab_registry_acquire(203);
  ASSERT_TRUE(replaced);
  running[3] = replaced;
  // A job that ended (its holder dropped the token) frees its place, and is not marked cancelled.
  std::weak_ptr<JobToken> ended = running[0];
  running[0].reset();
  auto admitted = tab_registry_acquire(216);
  ASSERT_TRUE(admitted);
  EXPECT_TRUE(ended.expired());
  cancel_range(200, 217);
}

}  // namespace
}  // namespace quorvel::verdict
