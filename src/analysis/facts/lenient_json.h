// Pages' own JSON (import maps, structured data) read as forgivingly as the pages' authors expect: a comma
// before a closing bracket is what a hand-edited map often has, and one such comma must not hide the rest.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::analysis {

// `text` with every comma removed that, outside JSON strings, is followed (after white space) by "}" or "]".
// Everything else is kept byte for byte, so valid JSON comes back unchanged.
std::string without_trailing_commas(std::string_view text);

}  // namespace quorvel::analysis
