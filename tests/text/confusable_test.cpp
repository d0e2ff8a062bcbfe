#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// ASCII text is read from a table of each character's skeleton: every ASCII character, every pair of them
// and words of the brand table's kind give what ICU gives for the whole text.
TEST(Confusable, AsciiTextsAsIcuReadsThem) {
  std::vector<std::string> texts = {"microsoft", "rnicrosoft", "PayPal", "paypa1", "g00gle", "WELLS FARGO",
                                    "Coinbase | Sign in", "I1l|", "vv w", "C0PILOT-365", "a\tb\nc\x7f"};
  for (int a = 0; a < 128; ++a) {
    texts.emplace_back(1, static_cast<char>(a));
    for (int b = 0; b < 128; ++b) texts.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
  }
  for (const std::string& t : texts) ASSERT_EQ(confusable_skeleton(t), icu_confusable_skeleton(t)) << t;
  // Text with any other character is ICU's.
  EXPECT_EQ(confusable_skeleton("p\u0430ypal"), icu_confusable_skeleton("p\u0430ypal"));
}

}  // namespace
}  // namespace quorvel::text
