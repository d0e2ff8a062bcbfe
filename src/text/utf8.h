// UTF-8 at the byte level: decoding one character, validation, repair, character counts and cuts that
// respect character boundaries. Invalid input is never rejected here: it is read as U+FFFD per maximal
// subpart, the way the WHATWG UTF-8 decoder reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace quorvel::text {

// The byte-level core lives in base (the URL library shares it); this header keeps the names text uses.
using base::append_utf8;
using base::decode_utf8;
using base::is_valid_utf8;
using base::kReplacementChar;
using base::Utf8Char;

// The character ending just before byte `pos` (0 < pos <= s.size()), with `len` counting back from pos.
Utf8Char decode_utf8_before(std::string_view s, std::size_t pos);

// `s` with every invalid sequence replaced by U+FFFD (one per maximal subpart); valid input is copied as is.
inline std::string repair_utf8(std::string_view s) { return base::replace_invalid_utf8(s); }

// The largest byte index <= `pos` that does not fall inside a character (so s.substr(0, result) is `s` cut
// without splitting one); `pos` beyond the end gives s.size().
std::size_t floor_char_boundary(std::string_view s, std::size_t pos);

// Characters (Unicode scalar values; an invalid sequence counts as one).
std::size_t char_count(std::string_view s);

// The text cut to its first `n` characters followed by "…" (U+2026) when it has more than `n`; otherwise
// unchanged.
std::string truncate_chars(std::string_view s, std::size_t n);
// The first `n` characters of `s`, with no mark added; a cut never splits a character.
std::string_view first_chars(std::string_view s, std::size_t n);

// Calls fn(char32_t cp) for each character of `s` in order (U+FFFD for invalid sequences).
template <typename Fn>
void for_each_char(std::string_view s, Fn&& fn) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      fn(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    Utf8Char c = decode_utf8(s, i);
    fn(c.cp);
    i += c.len;
  }
}

}  // namespace quorvel::text
