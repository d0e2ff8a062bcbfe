// UTF-8 <-> UTF-16 for calling ICU (internal to src/text).
#pragma once

#include <string>
#include <string_view>

#include <unicode/umachine.h>

namespace quorvel::text::detail {

// Invalid UTF-8 becomes U+FFFD.
std::u16string to_utf16(std::string_view s);
// Lone surrogates become U+FFFD.
std::string to_utf8(std::u16string_view s);
void append_utf8(std::string& out, std::u16string_view s);

}  // namespace quorvel::text::detail
