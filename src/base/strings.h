// ASCII-only case helpers: bytes outside 'A'..'Z' / 'a'..'z' are left as they are, so UTF-8 passes through.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quorvel::base {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c; }

// The C locale's isspace set: space, \t, \n, \v, \f and \r (the HTML/URL "ASCII whitespace" has no \v).
constexpr bool ascii_isspace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of an ASCII hex digit (either case), or -1 for any other byte.
constexpr int ascii_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view s, std::string_view prefix);
bool ascii_icontains(std::string_view haystack, std::string_view needle);

// `s` without leading and trailing ascii_isspace bytes.
std::string_view trim_ascii_isspace(std::string_view s);

// `text` with every occurrence of `from` (not empty) replaced by `to`, left to right; replaced text is not
// searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// `text` with every "{n}" (n decimal digits) replaced by values[n]; a "{n}" without a value stays as it is.
// Translated texts keep their placeholders, in whatever order the language needs.
std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace quorvel::base
