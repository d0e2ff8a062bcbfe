// Lenient reads of control-service results and tool arguments: a member counts only when it has the
// expected type, and a result that is not an object has no members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/json_args.h"
#include "base/json.h"

namespace quorvel::mcp {

using agent::is_true;
using agent::member;
using agent::member_or_null;

// A tab number: a non-negative integer.
inline bool is_tab_number(const base::json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

inline std::optional<uint64_t> tab_member(const base::json& value, std::string_view key) {
  const base::json* v = member(value, key);
  if (!v || !is_tab_number(*v)) return std::nullopt;
  return v->get<uint64_t>();
}

// The member when it is a text, else empty.
inline std::string text_member(const base::json& value, std::string_view key) {
  const base::json* v = member(value, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

inline std::optional<std::string> optional_text(const base::json& value, std::string_view key) {
  const base::json* v = member(value, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace quorvel::mcp
