// The mass-production check: chatbot replies pasted into the page, template text nobody filled in, stock
// placeholder people, stock AI phrasing throughout a long text, a long article without an author, and pages
// built around ad slots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core/level_result.h"
#include "html/document.h"

namespace quorvel::analysis {

inline constexpr std::size_t kSlopElementCountCap = 1000;
inline constexpr std::size_t kSlopAuthorLinkScan = 500;
inline constexpr uint64_t kSlopPhraseMinWords = 120;
inline constexpr uint64_t kSlopArticleMinWords = 400;

// `text_lc` is the page's lower-cased text when it is Latin text and empty otherwise.
SlopVerdict slop_signals(const html::Document& doc, std::string_view html_lc, std::string_view text_lc,
                         double ai_phrases_per_k, uint64_t word_count, uint64_t ai_phrase_hits);

// The text a reader sees: text nodes outside quotations, code, head, scripts, svg and hidden elements,
// white space collapsed, lower-cased.
std::string slop_visible_text(const html::Document& doc);

// Whether `phrase` occurs in the visible text as a real leftover: not right after a quotation mark or an
// introduction such as "chatgpt said:", standing on word boundaries, and for the "as an ai language model"
// phrases followed by the writer speaking ("i ...").
bool chatbot_leftover_phrase(std::string_view visible_text, std::string_view phrase);

// The texts of the slop tables that findings quote as they are: the ad networks' names and the matched
// leftover phrases, template slots and lead-ins, in table order.
std::vector<std::string_view> slop_table_texts();

}  // namespace quorvel::analysis
