/*
 * Checks the shape and types of JSON records and words the errors for them. record_members finds
 * the values by name or position, and text_member and unsigned_member then check each one. The
 * error texts carry the record and member names passed in by the caller.
 */
#include "handoff/strict_record.h"

#include <algorithm>

namespace quorvel::handoff {

using base::json;

base::Result<std::vector<const json*>> record_members(const json& value, std::string_view record,
                                                      std::span<const std::string_view> names, Unknown unknown) {
  // The pointers borrow from `value`, which must outlive them. Null marks a name not met yet; a
  // member holding JSON null still gets a real pointer, so it counts as present and is left to the
  // type check.
  std::vector<const json*> out(names.size(), nullptr);
  if (value.is_array()) {
    if (value.size() != names.size())
      return base::fail(std::string(record) + ": expected " + std::to_string(names.size()) + " values, got " +
                        std::to_string(value.size()));
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return base::fail(std::string(record) + ": expected an object");
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto at = std::find(names.begin(), names.end(), std::string_view(it.key()));
    if (at == names.end()) {
      if (unknown == Unknown::skip) continue;
      return base::fail(std::string(record) + ": unknown member \"" + it.key() + "\"");
    }
    out[static_cast<std::size_t>(at - names.begin())] = &*it;
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    if (out[i] == nullptr) return base::fail(std::string(record) + ": missing member \"" + std::string(names[i]) + "\"");
  return out;
}

base::Result<std::string> text_member(const json* v, std::string_view record, std::string_view name) {
  if (v == nullptr || !v->is_string())
    return base::fail(std::string(record) + ": member \"" + std::string(name) + "\" must be a text");
  return v->get<std::string>();
}

std::optional<uint64_t> as_unsigned(const json& v, uint64_t max) {
  uint64_t n = 0;
  // The unsigned case comes first because is_number_integer is also true for unsigned values, and
  // reading one above INT64_MAX as int64_t would turn it negative. Signed values pass from 0 up;
  // 5.0 is a floating value and is refused.
  if (v.is_number_unsigned()) n = v.get<uint64_t>();
  else if (v.is_number_integer() && v.get<int64_t>() >= 0) n = static_cast<uint64_t>(v.get<int64_t>());
  else return std::nullopt;
  if (n > max) return std::nullopt;
  return n;
}

base::Result<uint64_t> unsigned_member(const json* v, std::string_view record, std::string_view name, uint64_t max) {
  if (v != nullptr)
    if (auto n = as_unsigned(*v, max)) return *n;
  return base::fail(std::string(record) + ": member \"" + std::string(name) + "\" must be a whole number from 0 to " +
                    std::to_string(max));
}

base::Result<json> parse_strict(std::string_view text, std::size_t max_bytes) {
  // Refusing repeats here is what lets record_members assign each slot without checking whether it
  // was already filled.
  return base::parse_json(text, base::JsonLimits{.max_bytes = max_bytes, .max_depth = 256, .refuse_duplicate_keys = true});
}

}  // namespace quorvel::handoff
