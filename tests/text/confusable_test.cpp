#include <gtest/gtest.h>

#include "text/confusable.h"

namespace quorvel::text {
namespace {

TEST(Confusable, SkeletonsOfLookalikes) {
  EXPECT_EQ(confusable_skeleton("paypal"), confusable_skeleton("p\u0430ypal"));  // Cyrillic a
  EXPECT_EQ(confusable_skeleton("paypal"), confusable_skeleton("PayPal"));       // lower-cased after mapping
  EXPECT_EQ(confusable_skeleton("paypal"), confusable_skeleton("paypa1"));       // digit one as letter l
  EXPECT_EQ(confusable_skeleton("google"), confusable_skeleton("g00gle"));
  EXPECT_EQ(confusable_skeleton("microsoft"), confusable_skeleton("rnicrosoft"));
  EXPECT_NE(confusable_skeleton("paypal"), confusable_skeleton("paypai"));
  EXPECT_EQ(confusable_skeleton(""), "");
  EXPECT_EQ(confusable_skeleton("\xFF"), confusable_skeleton("\uFFFD"));  // invalid UTF-8 read as U+FFFD
}

}  // namespace
}  // namespace quorvel::text
