#include "continuity/utf8.h"

namespace quorvel::continuity::utf8 {

char32_t next(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b0 = byte(at);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  std::size_t len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    min = 0x10000;
  } else {
    ++at;
    return kReplacement;
  }
  if (at + len > text.size()) {
    ++at;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    uint8_t b = byte(at + i);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++at;
    return kReplacement;
  }
  at += len;
  return c;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) next(text, at);
  return n;
}

bool has_control(std::string_view text) {
  for (std::size_t at = 0; at < text.size();)
    if (is_control(next(text, at))) return true;
  return false;
}

}  // namespace quorvel::continuity::utf8
