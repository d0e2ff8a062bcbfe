// The name this build gives its own system on the continuity wire.
#pragma once

#include <string_view>

namespace quorvel::handoff {

inline constexpr std::string_view kOwnPlatform = "linux";

}  // namespace quorvel::handoff
