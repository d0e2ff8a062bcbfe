#include "analysis/core/text_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/builder/copy_evidence.h"
#include "analysis/core/phrase_matcher.h"
#include "analysis/facts/page_facts.h"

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

// The search looks at sixteen positions at a time, by the needle's first and last bytes: every needle
// length and every start around the blocks' edges answers as string_view::find does, near misses that
// share both end bytes among them, and a haystack that ends inside a block.
TEST(TextHelpers, FindBytesAgreesWithFindEverywhere) {
  std::string haystack;
  for (int i = 0; i < 70; ++i) haystack += static_cast<char>('a' + (i * 7) % 5);
  haystack += "\xc3\xa9x\xffyz";
  for (std::size_t len = 1; len <= 40; ++len) {
    for (std::size_t at = 0; at + len <= haystack.size(); at += 3) {
      std::string needle = haystack.substr(at, len);
      std::string near_miss = needle;
      if (len > 2) near_miss[len / 2] = '#';
      for (const std::string& n : {needle, near_miss}) {
        for (std::size_t from : {std::size_t{0}, at, at + 1, std::size_t{17}}) {
          SCOPED_TRACE(n + " from " + std::to_string(from));
          EXPECT_EQ(find_bytes(haystack, n, from), std::string_view(haystack).find(n, from));
        }
      }
    }
  }
}

// Phrases that share prefixes, suffixes and whole bodies, as the stock tables do ("seamless" in
// "seamlessly", "(555)" and "555-"), besides the stock phrases themselves.
std::vector<std::string_view> test_phrases() {
  std::vector<std::string_view> phrases(ai_phrases().begin(), ai_phrases().end());
  for (std::string_view p : {"aa", "aaa", "a", "555-", "(555)", "john doe", "doe", "lorem ipsum", "[insert ",
                             "i\u2019m sorry, but i can\u2019t", "ever", "never", ""})
    phrases.push_back(p);
  return phrases;
}

// What one search per phrase gives: the greedy non-overlapping occurrences, and whether there is one.
void expect_same_as_searching(const PhraseMatcher& matcher, std::span<const std::string_view> phrases,
                              std::string_view text) {
  std::vector<std::size_t> counts(phrases.size(), 0), next(phrases.size(), 0);
  matcher.for_each_match(text, [&](std::size_t i, std::size_t at) {
    if (at < next[i]) return;
    next[i] = at + phrases[i].size();
    ++counts[i];
  });
  const std::vector<bool> found = matcher.occurring(text);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    SCOPED_TRACE(std::string(phrases[i]));
    EXPECT_EQ(counts[i], count_occurrences(text, phrases[i]));
    EXPECT_EQ(found[i], !phrases[i].empty() && contains(text, phrases[i]));
  }
}

PhraseCounts counts_by_searching(std::string_view haystack) {
  PhraseCounts counts{};
  for (std::size_t i = 0; i < kAiPhraseCount; ++i) {
    std::string_view p = ai_phrases()[i];
    for (std::size_t at = find_bytes(haystack, p); at != std::string_view::npos; at = find_bytes(haystack, p, at + p.size()))
      if (is_word_bounded(haystack, at, p.size())) ++counts[i];
  }
  return counts;
}

TEST(PhraseMatcher, CountsAsOneSearchPerPhrase) {
  const std::vector<std::string_view> phrases = test_phrases();
  const PhraseMatcher matcher(phrases);
  const std::string_view texts[] = {
      "",
      "aaaaaaa",
      "seamlessly seamless seamlesslyseamless unseamless",
      "call (555) 555-0100 or 555--555-",
      "john doe and jane doe; johndoe",
      "elevate your elevate yourself, unlock the power unlock your tapestry",
      "i\u2019m sorry, but i can\u2019t i'm sorry, but i can't",
      "nevereverever never ever",
      "[insert [insert name] lorem ipsumlorem ipsum",
      "\xE2\x80\x99\xFF\xFE seamless\xE2\x80\x99 robust\xC3",
  };
  for (std::string_view t : texts) {
    SCOPED_TRACE(std::string(t));
    expect_same_as_searching(matcher, phrases, t);
  }
}

// The lower-cased texts of the real pages under tests/fixtures: the stock-phrase counts and the
// placeholder and slot tests give what searching each phrase gives.
TEST(PhraseMatcher, RealPagesCountAsBefore) {
  const std::vector<std::string_view> phrases = test_phrases();
  const PhraseMatcher matcher(phrases);
  std::size_t pages = 0, hits = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(QUORVEL_FIXTURES)) {
    if (entry.path().extension() != ".html") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    PageInput input;
    input.url = "https://example.org/";
    input.html = bytes.str();
    const PageFacts facts = build_page_facts(input);
    SCOPED_TRACE(entry.path().string());
    const PhraseCounts counts = count_ai_phrases(facts.text_lc);
    EXPECT_EQ(counts, counts_by_searching(facts.text_lc));
    for (uint32_t c : counts) hits += c;
    expect_same_as_searching(matcher, phrases, facts.text_lc);
    expect_same_as_searching(matcher, phrases, facts.html_lc);
    ++pages;
  }
  EXPECT_GT(pages, 20u);
  EXPECT_GE(hits, 10u);  // the farm pages hold stock phrases: the comparison is not of zeros alone
}

}  // namespace
}  // namespace quorvel::analysis
