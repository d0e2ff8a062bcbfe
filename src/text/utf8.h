// UTF-8 at the byte level: decoding one character, validation, repair, character counts and cuts that
// respect character boundaries. Invalid input is never rejected here: it is read as U+FFFD per maximal
// subpart, the way the WHATWG UTF-8 decoder reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Char {
  char32_t cp = 0;      // kReplacementChar for an invalid sequence
  std::size_t len = 0;  // bytes consumed, at least 1 when there was input
  bool valid = true;
};

// The character starting at byte `pos` (pos < s.size()). An invalid sequence gives U+FFFD and the length of
// its maximal subpart (at least one byte), so a loop over `len` visits every byte once.
Utf8Char decode_utf8(std::string_view s, std::size_t pos);

// The character ending just before byte `pos` (0 < pos <= s.size()), with `len` counting back from pos.
Utf8Char decode_utf8_before(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);

// `s` with every invalid sequence replaced by U+FFFD (one per maximal subpart); valid input is copied as is.
std::string repair_utf8(std::string_view s);

// The largest byte index <= `pos` that does not fall inside a character (so s.substr(0, result) is `s` cut
// without splitting one); `pos` beyond the end gives s.size().
std::size_t floor_char_boundary(std::string_view s, std::size_t pos);

// Characters (Unicode scalar values; an invalid sequence counts as one).
std::size_t char_count(std::string_view s);

// The text cut to its first `n` characters followed by "…" (U+2026) when it has more than `n`; otherwise
// unchanged.
std::string truncate_chars(std::string_view s, std::size_t n);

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
