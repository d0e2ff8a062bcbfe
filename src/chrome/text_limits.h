// Length checks of texts in characters (Unicode scalar values), not bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::chrome {

// True when `text` (UTF-8) holds at most `n` characters; stops counting once the answer is known.
bool chars_at_most(std::string_view text, std::size_t n);

}  // namespace quorvel::chrome
