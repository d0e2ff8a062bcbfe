#include <gtest/gtest.h>

#include "text/confusable.h"

namespace quorvel::text {
namespace {

TEST(Confusable, SkeletonsOfLookalikes) {
  EXPECT_EQ(confusable_skeleton_lower("paypal"), confusable_skeleton_lower("p\u0430ypal"));  // Cyrillic a
  EXPECT_EQ(confusable_skeleton_lower("paypal"), confusable_skeleton_lower("PayPal"));       // lower-cased after mapping
  EXPECT_EQ(confusable_skeleton_lower("paypal"), confusable_skeleton_lower("paypa1"));       // digit one as letter l
  EXPECT_EQ(confusable_skeleton_lower("google"), confusable_skeleton_lower("g00gle"));
  EXPECT_EQ(confusable_skeleton_lower("microsoft"), confusable_skeleton_lower("rnicrosoft"));
  EXPECT_NE(confusable_skeleton_lower("paypal"), confusable_skeleton_lower("paypai"));
  EXPECT_EQ(confusable_skeleton_lower(""), "");
  EXPECT_EQ(confusable_skeleton_lower("\xFF"), confusable_skeleton_lower("\uFFFD"));  // invalid UTF-8 read as U+FFFD
}

}  // namespace
}  // namespace quorvel::text
