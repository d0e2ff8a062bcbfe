// The bounded description of a page that every report carries (title, headings, script hosts, stack, text
// excerpt, one line per finding) and the copy rates the mass-production check and the features read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core/evidence.h"
#include "analysis/facts/page_facts.h"
#include "analysis/graph/page_graph.h"
#include "html/document.h"

namespace quorvel::analysis {

inline constexpr std::size_t kDigestTitleChars = 200;
inline constexpr std::size_t kDigestDescriptionChars = 300;
inline constexpr std::size_t kDigestHeadings = 25;
inline constexpr std::size_t kDigestHeadingChars = 120;
inline constexpr std::size_t kDigestScriptHosts = 10;
inline constexpr std::size_t kDigestExcerptChars = 4000;
inline constexpr std::size_t kDigestSignalDetailChars = 160;
inline constexpr std::string_view kSameOriginScriptHost = "(same origin)";

struct DigestFacts {
  std::string url;
  std::string title;             // trimmed, at most 200 characters (plus "…"); empty without a title
  std::string meta_description;  // at most 300 characters (plus "…"); empty when absent
  std::string generator;         // whole; empty when absent
  std::vector<std::string> headings;      // at most 25, each at most 120 characters (plus "…")
  std::vector<std::string> script_hosts;  // at most 10 distinct hosts or "(same origin)"
  std::vector<std::string> stack;         // stack labels in table order
  std::string text_excerpt;               // at most 4,000 characters of the page text
  std::vector<std::string> local_signals; // "{label} ({signed weight}): {detail}", in the sorted order
  DomStats construction;
};

// The 40 stock phrase counts of the copy evidence, in phrase order.
inline constexpr std::size_t kAiPhraseCount = 40;
using PhraseCounts = std::array<uint32_t, kAiPhraseCount>;

// count × 1000 / word_count; 0 when word_count is 0.
double per_thousand_words(uint64_t count, uint64_t word_count);

// Em dashes (U+2014) in the text.
std::size_t count_em_dashes(std::string_view text);

// The text of the first title element: all text nodes below it, untrimmed; nothing without one.
std::optional<std::string> title_text(const html::Document& doc);

// "{label} ({weight with sign}): {detail cut to 160 characters}".
std::string local_signal_line(const EvidenceItem& item);

// The digest facts of an analysed page, from its facts, its sorted evidence list and its graph's
// construction statistics.
DigestFacts build_digest_facts(const PageFacts& facts, std::string_view url, const EvidenceList& sorted,
                               const DomStats& construction);

}  // namespace quorvel::analysis
