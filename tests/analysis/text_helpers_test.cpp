#include "analysis/text_helpers.h"

#include <gtest/gtest.h>

namespace quorvel::analysis {
namespace {

// An empty page text is a default string_view (null data): the search must answer without handing that
// pointer to memmem (the fuzzing build's UBSan stopped the analysis of an empty page on it).
TEST(TextHelpers, FindBytesAtTheEdges) {
  constexpr auto npos = std::string_view::npos;
  struct Case {
    std::string_view haystack, needle;
    std::size_t from, expected;
  } cases[] = {
      {std::string_view{}, "as an ai", 0, npos},
      {std::string_view{}, "", 0, 0},
      {"abc", "", 3, 3},
      {"abc", "c", 3, npos},
      {"abc", "c", 4, npos},
      {"abc", "bcd", 1, npos},
      {"abcabc", "abc", 1, 3},
      {"abcabc", "abc", 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.haystack) + " / " + std::string(c.needle) + " from " + std::to_string(c.from));
    EXPECT_EQ(find_bytes(c.haystack, c.needle, c.from), c.expected);
  }
  EXPECT_EQ(count_occurrences(std::string_view{}, "x"), 0u);
  EXPECT_EQ(count_occurrences("xxxx", "xx"), 2u);
}

}  // namespace
}  // namespace quorvel::analysis
