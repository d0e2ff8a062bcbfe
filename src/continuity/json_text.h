// Compact JSON text: the byte form of everything continuity signs, authenticates or bounds by size.
// No white space; unsigned integers in plain decimal; in strings only '"', '\' and code points below
// U+0020 are escaped (\b \t \n \f \r, the rest as \u00xx in lower-case hex), every other character, '/',
// U+007F and all non-ASCII ones included, is written as its UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::continuity {

// Appends `text` as a JSON string. Bytes that are not UTF-8 are written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest decimal text that reads back as `value`: whole values keep ".0" (1.0, 0.0), values
// whose decimal point would fall more than 16 digits to the right or 5 to the left take exponent form
// (1e-7, 1.5e21). A value that is not finite is written as null.
void append_json_double(std::string& out, double value);

// The compact text of a JSON value; objects in the value's own member order.
std::string compact_json_text(const base::json& value);
void append_compact_json(std::string& out, const base::json& value);

}  // namespace quorvel::continuity
