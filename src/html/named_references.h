// The named character references of the WHATWG HTML standard
// (https://html.spec.whatwg.org/multipage/named-characters.html), for the tokenizer.
#pragma once

#include <array>
#include <string_view>

namespace quorvel::html {

struct NamedReference {
  std::string_view name;  // without the '&'; ends with ';' except for the legacy forms
  std::string_view text;  // UTF-8
};

inline constexpr std::size_t kNamedReferenceCount = 2231;
inline constexpr std::size_t kLongestReferenceName = 32;
extern const std::array<NamedReference, kNamedReferenceCount> kNamedReferences;

}  // namespace quorvel::html
