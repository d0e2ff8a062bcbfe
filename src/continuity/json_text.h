// Compact JSON text: the byte form of everything continuity signs, authenticates or bounds by size.
// No white space; unsigned integers in plain decimal; in strings only '"', '\' and code points below
// U+0020 are escaped (\b \t \n \f \r, the rest as \u00xx in lower-case hex), every other character, '/',
// U+007F and all non-ASCII ones included, is written as its UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_text.h"

namespace quorvel::continuity {

using base::append_json_string;
using base::TextOut;
using base::write_json_string;

// Writes the shortest decimal text that reads back as `value`: whole values keep ".0" (1.0, 0.0), values
// whose decimal point would fall more than 16 digits to the right or 5 to the left take exponent form
// (1e-7, 1.5e21). A value that is not finite is written as null.
void write_json_double(TextOut& out, double value);
inline void append_json_double(std::string& out, double value) {
  TextOut to(out);
  write_json_double(to, value);
}

// The compact text of a JSON value; objects in the value's own member order.
std::string compact_json_text(const base::json& value);
void append_compact_json(std::string& out, const base::json& value);

}  // namespace quorvel::continuity
