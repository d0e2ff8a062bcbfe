#include "chrome/helpers.h"

#include <limits>

#include <fmt/format.h>

namespace quorvel::chrome {

using base::json;

json with_request_id(bool has_request, uint32_t request, json value) {
  if (!value.is_object()) return value;
  value["req"] = has_request ? json(request) : json(nullptr);
  return value;
}

json post_toast(std::string_view text, std::string_view level) {
  return json{{"type", "toast"}, {"text", std::string(text)}, {"level", std::string(level)}};
}

namespace {
std::unexpected<base::Error> invalid_value(const json& value, std::string_view expected) {
  return base::fail(fmt::format("invalid value: {}, expected {}", base::dump_compact(value), expected));
}
}  // namespace

base::Result<int32_t> decode_signed_32(const json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    int64_t v = value.get<int64_t>();
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      return static_cast<int32_t>(v);
  } else if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return static_cast<int32_t>(v);
  }
  return invalid_value(value, "i32");
}

base::Result<uint64_t> decode_unsigned_64(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return invalid_value(value, "u64");
}

base::Result<std::optional<uint8_t>> decode_group_colour(const json* value) {
  if (value == nullptr || value->is_null()) return std::optional<uint8_t>();
  if (value->is_string()) {
    const auto& name = value->get_ref<const std::string&>();
    for (std::size_t i = 0; i < kGroupColourNames.size(); ++i)
      if (kGroupColourNames[i] == name) return std::optional<uint8_t>(static_cast<uint8_t>(i));
    return base::fail("unknown group colour " + name);
  }
  return base::fail("unknown group colour " + base::dump_compact(*value));
}

}  // namespace quorvel::chrome
