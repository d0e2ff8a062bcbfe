#include <gtest/gtest.h>

#include "store/stored_values.h"

namespace qs = quorvel::store;

TEST(NormalizeStoredUrl, KeepsWebAddressesInTheirStoredForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \thttps://Example.COM/a?q=1#frag  ", "https://example.com/a?q=1#frag"},
      {"HTTP://example.com", "http://example.com/"},
      {"https://user:secret@example.com/p?x#y", "https://example.com/p?x#y"},
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:8080/", "http://example.com:8080/"},
      {"\u3000https://example.com/\u00a0", "https://example.com/"},
  };
  for (const auto& c : cases) {
    auto got = qs::normalize_stored_url(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

TEST(NormalizeStoredUrl, RefusesWhatCannotBeBookmarked) {
  for (std::string in : {"ftp://example.com/", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,x",
                         "about:blank", "example.com", "", "   "}) {
    auto got = qs::normalize_stored_url(in);
    ASSERT_FALSE(got.has_value()) << in;
    EXPECT_EQ(qs::as_bookmark_error(got.error()), qs::BookmarkError::NotWebUrl) << in;
    EXPECT_EQ(got.error().message, "Only web addresses (http or https) can be bookmarked.");
  }
}

TEST(NormalizeStoredUrl, LengthIsCheckedBeforeAndAfterSerialising) {
  const std::string head = "https://example.com/";
  std::string at_limit = head + std::string(2048 - head.size(), 'a');
  EXPECT_EQ(qs::normalize_stored_url(at_limit).value(), at_limit);
  // The limit applies to the trimmed text.
  auto too_long = qs::normalize_stored_url(at_limit + "a");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(qs::as_bookmark_error(too_long.error()), qs::BookmarkError::TooLong);
  EXPECT_TRUE(qs::normalize_stored_url("  " + at_limit + "  ").has_value());
  // Percent-encoding grows the text past the limit.
  auto grows = qs::normalize_stored_url(head + std::string(2000, 'a') + std::string(10, ' ') + "b");
  ASSERT_FALSE(grows.has_value());
  EXPECT_EQ(qs::as_bookmark_error(grows.error()), qs::BookmarkError::TooLong);
}

TEST(JoinWords, CollapsesUnicodeWhiteSpaceAndCutsByCharacters) {
  EXPECT_EQ(qs::join_words(""), "");
  EXPECT_EQ(qs::join_words(" \t\n\u00a0\u2003 "), "");
  EXPECT_EQ(qs::join_words("  a \t b\u3000\u3000c\n"), "a b c");
  EXPECT_EQ(qs::join_words(std::string(600, 'x')), std::string(512, 'x'));
  std::string euro;
  for (int i = 0; i < 600; ++i) euro += "\u20ac";
  std::string cut = qs::join_words(euro);
  EXPECT_EQ(cut.size(), 512u * 3);
  EXPECT_EQ(cut, euro.substr(0, 1536));
  // An arbitrarily long title gives the same result as the full join.
  std::string words;
  for (int i = 0; i < 100000; ++i) words += "ab ";
  std::string expected;
  for (int i = 0; i < 171; ++i) expected += (i ? " ab" : "ab");
  EXPECT_EQ(qs::join_words(words), expected.substr(0, 512));
}

TEST(LikeContainsPattern, EscapesTheThreeSpecialCharacters) {
  EXPECT_EQ(qs::like_contains_pattern("50%_off"), "%50\\%\\_off%");
  EXPECT_EQ(qs::like_contains_pattern("\\"), "%\\\\%");
  EXPECT_EQ(qs::like_contains_pattern("Ab"), "%Ab%");
}

TEST(BookmarkError, EveryVariantHasItsText) {
  EXPECT_EQ(qs::bookmark_error_message(qs::BookmarkError::Full), "Bookmarks are full. Delete some to add more.");
  EXPECT_EQ(qs::bookmark_error_name(qs::BookmarkError::IntoItself), "IntoItself");
  for (int i = 0; i <= static_cast<int>(qs::BookmarkError::EmptyFolderName); ++i) {
    auto e = static_cast<qs::BookmarkError>(i);
    EXPECT_EQ(qs::as_bookmark_error(qs::bookmark_error(e)), e);
  }
  EXPECT_FALSE(qs::as_bookmark_error(quorvel::base::Error("That folder no longer exists.", {"cause"})).has_value());
}
