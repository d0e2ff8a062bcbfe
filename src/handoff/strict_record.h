// Reading records out of JSON values with named errors: an object whose members are matched by name, or an
// array with one element per member in written order. The texts name the member at fault, so a user who
// pastes something odd learns what was wrong with it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::handoff {

enum class Unknown { refuse, skip };

// The members' values in `names` order. Every member is required. Repeated members cannot occur here: the
// texts these values come from are parsed with repeats refused.
base::Result<std::vector<const base::json*>> record_members(const base::json& value, std::string_view record,
                                                            std::span<const std::string_view> names,
                                                            Unknown unknown = Unknown::refuse);

// Typed members, with an error naming the record and the member.
base::Result<std::string> text_member(const base::json* v, std::string_view record, std::string_view name);
// A JSON integer from 0 to `max`, without fraction or exponent.
base::Result<uint64_t> unsigned_member(const base::json* v, std::string_view record, std::string_view name,
                                       uint64_t max = UINT64_MAX);

// A JSON integer from 0 to `max` (not negative, no fraction, no exponent form).
std::optional<uint64_t> as_unsigned(const base::json& v, uint64_t max = UINT64_MAX);

// Parses a whole text (JSON white space around the value allowed) with repeated member names refused.
base::Result<base::json> parse_strict(std::string_view text, std::size_t max_bytes = 0);

}  // namespace quorvel::handoff
