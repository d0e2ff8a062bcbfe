// JSON conventions: free-form objects keep keys in ascending byte order (`json`), records keep their
// declared field order (`ordered_json`), pretty output is indented by two spaces, sizes are checked before
// parsing and invalid UTF-8 is replaced on output rather than thrown at a user.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace quorvel::base {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);
// Two-space indented text, no trailing newline.
std::string dump_pretty(const json& value);
std::string dump_pretty(const ordered_json& value);

// How deep outside JSON may nest when nothing stricter applies: an array or object counts one level. Copying,
// comparing and writing a value recurse once per level, so a depth without bound is a stack overflow waiting
// for its input; at this depth every one of those stays a few tens of kilobytes of stack.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonLimits {
  std::size_t max_bytes = 0;              // 0: no size limit
  std::size_t max_depth = kMaxJsonDepth;  // an array or object counts one level; never unbounded
  bool refuse_duplicate_keys = false;
  // With refuse_duplicate_keys: an object for which this answers true, given the member names leading to it
  // from the root, keeps the last of a repeated key instead (unordered `json` only).
  std::function<bool(std::span<const std::string> path)> keys_may_repeat;
};

// Parses `text` after checking its size, nested no deeper than `limits.max_depth` (kMaxJsonDepth unless the
// caller asks for less or, for a format that allows it, more). Errors carry the parser's position text as a cause.
Result<json> parse_json(std::string_view text, const JsonLimits& limits = {});
Result<ordered_json> parse_ordered_json(std::string_view text, const JsonLimits& limits = {});
// The same reading for callers that test `is_discarded()`: a discarded value when the text does not parse
// or nests too deep.
json parse_json_or_discarded(std::string_view text, const JsonLimits& limits = {});

// The member `name` of `value`, or null when `value` is no object or lacks it. A reference: reading a member
// never copies its subtree.
const json& json_member(const json& value, std::string_view name);

}  // namespace quorvel::base
