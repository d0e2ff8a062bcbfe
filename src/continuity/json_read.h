// Field readers shared by the record readers: a record is a JSON object with known member names or an
// array with one element per field in declared order; numbers are integers only where the field is one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/secret.h"

namespace quorvel::continuity::detail {

struct FieldSpec {
  std::string_view name;
  bool may_be_missing = false;  // object form only: a missing member reads as null
};

// The field values in declared order (nullptr for a missing optional member), or nothing when the value is
// neither form, has an unknown member, misses a required one, or is an array of the wrong length.
std::optional<std::vector<const base::json*>> record_fields(const base::json& value, std::span<const FieldSpec> fields);

std::optional<std::string> read_text(const base::json* v);
// null (or missing) reads as an absent value; a string as the text; anything else fails.
std::optional<std::optional<std::string>> read_optional_text(const base::json* v);
// A JSON integer from 0 to `max`: not negative, not written with a fraction or exponent.
std::optional<uint64_t> read_unsigned(const base::json* v, uint64_t max);
std::optional<bool> read_bool(const base::json* v);
// null (or missing) reads as absent; an integer reads as its floating-point value.
std::optional<std::optional<double>> read_optional_double(const base::json* v);

}  // namespace quorvel::continuity::detail

namespace quorvel::continuity {
// Zeros every string value inside a JSON value and leaves it null.
using base::wipe_json;
}  // namespace quorvel::continuity
