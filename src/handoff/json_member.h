// A member looked up in a JSON value: null when the value is no object or lacks it.
#pragma once

#include <string_view>

#include "base/json.h"

namespace quorvel::handoff {

inline base::json member_of(const base::json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? base::json() : *it;
}

}  // namespace quorvel::handoff
