// Lenient reads of an operation's JSON arguments: a member counts only when it has the expected type.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::agent {

inline const base::json* member(const base::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

inline base::json member_or_null(const base::json& args, std::string_view key) {
  const base::json* v = member(args, key);
  return v ? *v : base::json(nullptr);
}

inline base::json string_or_null(const base::json& args, std::string_view key) {
  const base::json* v = member(args, key);
  return v && v->is_string() ? *v : base::json(nullptr);
}

inline bool is_true(const base::json& args, std::string_view key) {
  const base::json* v = member(args, key);
  return v && *v == true;
}

// "readiness" ("auto" when absent or null) and "wait_until": the mode, or the refusal.
std::expected<std::string, std::string> check_readiness_args(const base::json& args);
// "settle_ms": none when absent or null, else an integer 0 to 2000; false for anything else.
bool settle_ms_valid(const base::json& args);
inline constexpr std::string_view kSettleMsError =
    "\"settle_ms\" must be an integer from 0 to 2000. Use 0 only for a known non-navigating action, then "
    "wait_for any asynchronous result.";

}  // namespace quorvel::agent
