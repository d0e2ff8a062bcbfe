#include "localai/heading_answer.h"

#include <algorithm>
#include <array>

#include "localai/page_reader.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::localai {

namespace {

constexpr std::array<std::string_view, 2> kHeadingWords = {" heading ", " headings "};
constexpr std::array<std::string_view, 6> kRequestWords = {" list ", " tell ", " what ", " which ", " name ", " show "};
constexpr std::array<std::string_view, 13> kExcludingWords = {" not ",     " don t ", " without ", " except ", " first ",
                                                              " last ",    " only ",  " explain ", " compare ",
                                                              " summarize ", " follow ", " before ", " after "};
constexpr std::array<std::string_view, 3> kPlaceWords = {" under ", " within ", " section "};
constexpr std::size_t kMaxOutlineHeadings = 32;
constexpr std::size_t kMaxChildren = 8;
constexpr std::size_t kMaxChildChars = 120;
constexpr std::size_t kMaxHeadingAnswerChars = 240;

template <std::size_t N>
bool holds_any(std::string_view key, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return key.find(w) != std::string_view::npos; });
}

std::string question_key(std::string_view question) { return " " + normalize_words(question) + " "; }

bool key_qualifies(std::string_view key) {
  return holds_any(key, kHeadingWords) && holds_any(key, kRequestWords) && !holds_any(key, kExcludingWords);
}

}  // namespace

std::string normalize_words(std::string_view s) {
  std::string out;
  bool in_word = false;
  text::for_each_char(s, [&](char32_t cp) {
    if (text::is_alphabetic(cp) || text::is_numeric(cp)) {
      if (!in_word && !out.empty()) out += ' ';
      in_word = true;
      text::append_lower_full(out, cp);
    } else {
      in_word = false;
    }
  });
  return out;
}

bool question_asks_for_headings(std::string_view question) { return key_qualifies(question_key(question)); }

std::optional<std::string> heading_answer(std::string_view body, std::string_view question) {
  if (!question_asks_for_headings(question)) return std::nullopt;
  auto doc = html::Document::parse(body);
  if (!doc) return std::nullopt;
  return heading_answer(*doc, question);
}

std::optional<std::string> heading_answer(const html::Document& doc, std::string_view question) {
  std::string key = question_key(question);
  if (!key_qualifies(key)) return std::nullopt;
  auto headings = extract_page_headings(doc, reading_root(doc));
  if (headings.size() > kMaxOutlineHeadings) return std::nullopt;
  std::optional<std::string> found;
  int candidates = 0;
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const auto& h = headings[i];
    std::string words = normalize_words(h.text);
    if (std::count(words.begin(), words.end(), ' ') < 1) continue;  // fewer than two words
    if (key.find(" " + words + " ") == std::string::npos) continue;
    bool placed = holds_any(key, kPlaceWords) || key.find(" " + words + " headings ") != std::string::npos ||
                  key.find(" " + words + " heading ") != std::string::npos;
    if (!placed) continue;
    if (i + 1 >= headings.size() || headings[i + 1].level <= h.level) continue;
    std::size_t end = i + 1;
    while (end < headings.size() && headings[end].level > h.level) ++end;
    uint8_t smallest = 6;
    for (std::size_t j = i + 1; j < end; ++j) smallest = std::min(smallest, headings[j].level);
    std::vector<const PageHeading*> children;
    for (std::size_t j = i + 1; j < end; ++j)
      if (headings[j].level == smallest) children.push_back(&headings[j]);
    if (children.empty() || children.size() > kMaxChildren) continue;
    bool fits = std::all_of(children.begin(), children.end(), [](const PageHeading* c) {
      auto n = text::char_count(c->text);
      return n >= 1 && n <= kMaxChildChars;
    });
    if (!fits) continue;
    std::string candidate;
    for (const auto* c : children) {
      if (!candidate.empty()) candidate += '\n';
      candidate += "- " + c->text;
    }
    if (text::char_count(candidate) > kMaxHeadingAnswerChars) continue;
    ++candidates;
    found = std::move(candidate);
  }
  if (candidates != 1) return std::nullopt;
  return found;
}

}  // namespace quorvel::localai
