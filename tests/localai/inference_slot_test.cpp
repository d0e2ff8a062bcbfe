#include "localai/inference_slot.h"

#include <gtest/gtest.h>

#include <future>

namespace quorvel::localai {
namespace {

using namespace std::chrono_literals;

TEST(InferenceSlot, ForegroundGoesFirstAndCancelEndsAWait) {
  auto held = try_acquire_local_inference();
  ASSERT_TRUE(held);
  EXPECT_FALSE(try_acquire_local_inference());

  std::atomic<bool> cancel{false};
  auto background = std::async(std::launch::async, [&] { return acquire_local_inference(false, &cancel).has_value(); });
  auto foreground = std::async(std::launch::async, [] { return acquire_local_inference(true); });
  EXPECT_EQ(foreground.wait_for(150ms), std::future_status::timeout);
  held.reset();
  // The foreground request takes the slot; the background one still waits and gives up when cancelled.
  auto fg = foreground.get();
  ASSERT_TRUE(fg);
  EXPECT_EQ(background.wait_for(150ms), std::future_status::timeout);
  cancel = true;
  EXPECT_FALSE(background.get());
  fg.reset();
  EXPECT_TRUE(try_acquire_local_inference());
}

}  // namespace
}  // namespace quorvel::localai
