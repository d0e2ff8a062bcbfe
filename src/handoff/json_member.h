// A member looked up in a JSON value: null when the value is no object or lacks it.
#pragma once

#include <string_view>

#include "base/json.h"

namespace quorvel::handoff {

inline const base::json& member_of(const base::json& v, std::string_view name) { return base::json_member(v, name); }

}  // namespace quorvel::handoff
