// Small helpers shared by the chrome command handlers: the "req" member of replies, the toast notice, and
// the field rules shared by the chrome command decoders that buffer a command before reading its fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::chrome {

// `value` with its member "req" set to `request` (null when the command carried none); a value that is
// not an object comes back unchanged.
base::json with_request_id(bool has_request, uint32_t request, base::json value);

// {"type":"toast","text":text,"level":level}: the caller queues it for the chrome at once.
base::json post_toast(std::string_view text, std::string_view level);
inline constexpr std::string_view kToastInfo = "info";
inline constexpr std::string_view kToastError = "error";

// A signed 32-bit field: a JSON integer in range; anything else (a fraction too) is an invalid-value error.
base::Result<int32_t> decode_signed_32(const base::json& value);
// An unsigned 64-bit field: a non-negative JSON integer; a negative number is an invalid-value error.
base::Result<uint64_t> decode_unsigned_64(const base::json& value);

// Tab group colour names, in the tab model's colour order 0 to 8.
inline constexpr std::array<std::string_view, 9> kGroupColourNames = {"grey", "blue",   "red",  "yellow", "green",
                                                                      "pink", "purple", "cyan", "orange"};
// The optional group colour of tab commands: none for null or absent (`value` nullptr); a colour name
// gives its number; another text is the error "unknown group colour <text>".
base::Result<std::optional<uint8_t>> decode_group_colour(const base::json* value);

}  // namespace quorvel::chrome
