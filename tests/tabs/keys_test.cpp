// The stable keys: SipHash-1-3 with zero keys, checked against values from another implementation
// (CPython's string hash, which is SipHash-1-3 and takes zero keys under PYTHONHASHSEED=0).
#include <gtest/gtest.h>

#include "base/siphash.h"
#include "tabs/tab_json.h"
#include "verdict/page_key.h"

namespace quorvel::tabs {
namespace {

TEST(SipHash13, MatchesReferenceValuesAcrossBlockBoundaries) {
  struct Case {
    std::string input;
    uint64_t expected;
  };
  std::string fifteen, sixty_four;
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<char>(i));
  for (int i = 0; i < 64; ++i) sixty_four.push_back(static_cast<char>(i));
  const Case cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"abc", 0xc03bc3a0042630f2ULL},
      {fifteen, 0xf30eb725bb91c9eaULL},
      {sixty_four, 0x75e05fd5bbc870c6ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},
      {"abcdefghi", 0xf89b34a3d11eb6e5ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(base::siphash13(0, 0, c.input), c.expected) << c.input.size();
}

TEST(StableKeys, IconAndPageKeysMatchReferenceValues) {
  EXPECT_EQ(tab_icon_key("data:image/png;base64,AAAA"), "iba82cd30a04dda85");
  EXPECT_EQ(tab_icon_key("").size(), 17u);
  EXPECT_EQ(tab_icon_key("x"), tab_icon_key("x"));
  EXPECT_NE(tab_icon_key("x"), tab_icon_key("y"));
  EXPECT_EQ(verdict::page_key_hash("https://a.com/", "b", "c", 7), 0xce43aa773683634aULL);
  // A snapshot's content key is that hash over url, html, text and the sign-in flag as one byte.
  EXPECT_EQ(verdict::snapshot_content_key("https://a.com/", "b", "c", true), 0x9c7098f94b3c39e4ULL);
  EXPECT_NE(verdict::snapshot_content_key("https://a.com/", "b", "c", true),
            verdict::snapshot_content_key("https://a.com/", "b", "c", false));
  // The same page over another covering frame's document is another page to judge.
  verdict::PageSnapshot page{.url = "https://a.com/", .html = "b", .text = "c"};
  EXPECT_EQ(verdict::deliver_scan_outcome(page), verdict::snapshot_content_key("https://a.com/", "b", "c", false));
  page.framed = verdict::FramedDocument{.url = "https://x.net/", .html = "<form>", .text = "Log in"};
  auto framed = verdict::deliver_scan_outcome(page);
  page.framed->html = "<p>";
  EXPECT_NE(framed, verdict::deliver_scan_outcome(page));
  EXPECT_NE(framed, verdict::snapshot_content_key("https://a.com/", "b", "c", false));
  // The separators keep the parts apart.
  EXPECT_NE(verdict::page_key_hash("ab", "", "c", 0), verdict::page_key_hash("a", "b", "c", 0));
}

}  // namespace
}  // namespace quorvel::tabs
