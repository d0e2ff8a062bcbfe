// UTF-8 reading for texts that are measured in characters (Unicode scalar values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::continuity::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `at` and moves `at` past it. A byte that does not start a well-formed
// sequence (overlong forms, surrogates and values above U+10FFFF included) reads as U+FFFD and moves one
// byte, so every text has a character count.
char32_t next(std::string_view text, std::size_t& at);

std::size_t count_chars(std::string_view text);

// U+0000 to U+001F and U+007F to U+009F.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool has_control(std::string_view text);

}  // namespace quorvel::continuity::utf8
