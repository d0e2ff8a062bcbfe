// UTF-8 at the byte level: one character decoded or encoded, validation and repair. Well-formed means
// Unicode's table 3-7: no overlong forms, surrogates or values past U+10FFFF. An ill-formed sequence is
// read as U+FFFD per maximal subpart, the way the WHATWG UTF-8 decoder reads it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Char {
  char32_t cp = 0;      // kReplacementChar for an invalid sequence
  std::size_t len = 0;  // bytes consumed, at least 1 when there was input
  bool valid = true;
};

// The character starting at byte `pos` (pos < s.size()). An invalid sequence gives U+FFFD and the length of
// its maximal subpart (at least one byte), so a loop over `len` visits every byte once.
Utf8Char decode_utf8(std::string_view s, std::size_t pos);

// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view s);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `s` with every maximal ill-formed subpart replaced by one U+FFFD; valid input is copied as is.
std::string replace_invalid_utf8(std::string_view s);

}  // namespace quorvel::base
