#include "text/unicode.h"

#include <gtest/gtest.h>

namespace quorvel::text {
namespace {

TEST(Unicode, LowerCaseIsPerCharacter) {
  EXPECT_EQ(to_lower_full("\u0130"), "i\u0307");
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδοσ");
  EXPECT_EQ(to_lower_full("ABC déF"), "abc déf");
}

}  // namespace
}  // namespace quorvel::text
