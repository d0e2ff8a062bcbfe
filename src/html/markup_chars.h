// Character classes and element sets of HTML's tokenizer and tree builder that our own markup readers
// (the nesting pre-pass, the flat reading and the tokenizer) share.
#pragma once

#include <initializer_list>
#include <string_view>

namespace quorvel::html::detail {

// ASCII letters, as the tokenizer's tag-name states test them.
inline bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// HTML's ASCII white space (no vertical tab, unlike isspace).
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

inline bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// Void elements: a start tag that never has content or an end tag.
inline bool is_void(std::string_view n) {
  return one_of(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                    "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

}  // namespace quorvel::html::detail
