// Unicode services over UTF-8 text, backed by ICU: case mapping, normalisation, character properties,
// white space and word segmentation. Every function takes and returns UTF-8; invalid input is read as
// U+FFFD (see utf8.h) and never fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"

namespace quorvel::text {

// --- Case mapping ---------------------------------------------------------------------------------------

// Each character replaced by its full Unicode lower-case mapping, one character at a time, with no
// context-dependent or language rules: U+0130 becomes "i" + U+0307, a lone or word-final U+03A3 becomes
// U+03C3. ASCII is mapped on a fast path.
std::string to_lower_full(std::string_view s);
// Appends the full lower-case mapping of one character.
void append_lower_full(std::string& out, char32_t cp);

// Full Unicode upper-case mapping, root locale ("ß" becomes "SS").
std::string to_upper_full(std::string_view s);

// ASCII letters only; other bytes unchanged (base/strings.h).
using base::ascii_icontains;
using base::ascii_iequals;
using base::ascii_istarts_with;
using base::ascii_lower;
using base::ascii_upper;

// --- Normalisation --------------------------------------------------------------------------------------

std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
// Compatibility composition: fullwidth, mathematical and other presentation forms read as the plain
// characters they show.
std::string nfkc(std::string_view s);

// --- Character properties -------------------------------------------------------------------------------

// The Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// The Unicode Uppercase property (ASCII A to Z included).
bool is_uppercase(char32_t cp);
// General category Nd, Nl or No.
bool is_numeric(char32_t cp);
// Alphabetic or Numeric (ASCII letters and digits included).
bool is_letter_or_digit(char32_t cp);
// General category Mn, Mc or Me.
bool is_mark(char32_t cp);
// Alphabetic, Numeric, '_' or a mark: a character that continues a word.
bool is_word_char(char32_t cp);
// The Unicode White_Space property.
bool is_white_space(char32_t cp);
// The Unicode Default_Ignorable_Code_Point property: characters drawn as nothing (zero-width spaces and
// joiners, the soft hyphen, variation selectors, bidirectional controls).
bool is_default_ignorable(char32_t cp);
// The Unicode Emoji and Extended_Pictographic properties.
bool is_emoji(char32_t cp);
bool is_extended_pictographic(char32_t cp);

// --- White space ----------------------------------------------------------------------------------------

// `s` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view s);
// `s` without leading and trailing ASCII white space (tab, line feed, form feed, carriage return, space).
std::string_view trim_ascii_white_space(std::string_view s);
// The pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view s);
// The next of those pieces at or after `from`, with `from` moved past it; empty once there is none. For
// walks over many short lists (class lists) that need no vector.
std::string_view next_white_space_piece(std::string_view s, std::size_t& from);
// True when `word` is one of the pieces split_white_space(s) gives, found without building them.
bool has_white_space_word(std::string_view s, std::string_view word);
// The pieces joined with one space: runs of white space collapsed, both ends trimmed.
std::string collapse_white_space(std::string_view s);
// The same, stopping once `max_chars` characters are written (inserted spaces count, so the result may end
// with one): for titles and names of a bounded length.
std::string collapse_whitespace(std::string_view s, std::size_t max_chars);

// --- Word segmentation (UAX #29) -------------------------------------------------------------------------

// Calls fn(std::string_view segment) for each segment between word boundaries, in order. Segments tile the
// text (spaces and punctuation are segments too). Scripts written without spaces are split by ICU's
// dictionaries.
template <typename Fn>
void for_each_word_segment(std::string_view s, Fn&& fn);

// The segments that hold at least one letter or digit (`is_letter_or_digit`).
std::size_t count_words(std::string_view s);

// Segment boundaries as byte offsets, starting with 0 and ending with s.size() (just {0} for empty text).
std::vector<std::size_t> word_boundaries(std::string_view s);

template <typename Fn>
void for_each_word_segment(std::string_view s, Fn&& fn) {
  std::vector<std::size_t> b = word_boundaries(s);
  for (std::size_t i = 1; i < b.size(); ++i) fn(s.substr(b[i - 1], b[i] - b[i - 1]));
}

}  // namespace quorvel::text
