// The stock-copy tables and tests shared by the copy evidence, the digest facts and the mass-production
// check: the 40 stock AI phrases, the stock placeholder rows, the decoration emoji ranges and the clipped
// tagline test.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "analysis/facts/digest_facts.h"

namespace quorvel::analysis {

// The 40 stock phrases, lower case, in table order.
std::span<const std::string_view> ai_phrases();

// Non-overlapping occurrences of each stock phrase in `haystack` that stand as whole words.
PhraseCounts count_ai_phrases(std::string_view haystack);

// The display texts of the stock placeholder rows whose needle occurs in `text_lc`, in row order, a text
// equal to the one before it dropped ("(555)" and "555-" give one "555 phone number").
std::vector<std::string_view> stock_placeholder_labels(std::string_view text_lc);

// U+1F300 to U+1FAFF, U+2600 to U+27BF and U+1F000 to U+1F2FF: the emoji that decorate headings and lines.
bool is_decoration_emoji(char32_t cp);

// A line (already trimmed) of two or more short capitalised fragments, each ending in "." or "!", such as
// "Build faster. Ship smarter.".
bool is_staccato_line(std::string_view line);

}  // namespace quorvel::analysis
