// UTF-8 checks for text that comes from the operating system (arguments, file names).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace quorvel::app {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
using base::is_valid_utf8;

// `bytes` with each ill-formed sequence replaced by U+FFFD, one per byte that does not start a
// well-formed character (unlike base::replace_invalid_utf8, which writes one per maximal subpart).
std::string replace_invalid_utf8(std::string_view bytes);

// A path as text for messages: its bytes, ill-formed UTF-8 replaced.
inline std::string display_path(const std::filesystem::path& p) { return replace_invalid_utf8(p.native()); }

}  // namespace quorvel::app
