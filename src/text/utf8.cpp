#include "text/utf8.h"

#include <algorithm>

namespace quorvel::text {

namespace {

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Utf8Char decode_utf8_before(std::string_view s, std::size_t pos) {
  // Back up over at most three continuation bytes to a lead byte, then check that the sequence from it
  // ends exactly at pos.
  std::size_t start = pos - 1;
  std::size_t back = 0;
  while (start > 0 && back < 3 && is_cont(static_cast<unsigned char>(s[start]))) {
    --start;
    ++back;
  }
  Utf8Char c = decode_utf8(s, start);
  if (start + c.len == pos) return c;
  return {kReplacementChar, 1, false};
}

std::size_t floor_char_boundary(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  // pos is a boundary unless it points at a continuation byte that belongs to a valid character starting
  // before it.
  std::size_t start = pos;
  std::size_t back = 0;
  while (start > 0 && back < 3 && is_cont(static_cast<unsigned char>(s[start]))) {
    --start;
    ++back;
  }
  if (start == pos) return pos;
  Utf8Char c = decode_utf8(s, start);
  if (start + c.len > pos) return start;
  return pos;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for_each_char(s, [&](char32_t) { ++n; });
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count)
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_utf8(s, i).len;
  return s.substr(0, std::min(i, s.size()));
}

std::string truncate_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  std::size_t count = 0;
  while (i < s.size() && count < n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode_utf8(s, i).len;
    ++count;
  }
  if (i >= s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out += "\u2026";
  return out;
}

}  // namespace quorvel::text
