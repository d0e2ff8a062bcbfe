// Named profiles chosen with "--profile NAME": the name's rules and the "profile.lock" that keeps a second
// process off a profile that is in use.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::app {

inline constexpr std::size_t kMaxProfileNameBytes = 40;
inline constexpr std::string_view kProfileLockFileName = "profile.lock";

// The lower-cased name when `name` is 1 to 40 ASCII letters, digits or '-'; else the user's error.
base::Result<std::string> check_profile_name(std::string_view name);

// Creates `dir` (and its parents), opens its "profile.lock" and takes an exclusive, non-blocking flock on
// it that lasts until the process ends; the descriptor is stored in `profile_lock`.
base::Status take_profile_lock(const std::filesystem::path& dir);

}  // namespace quorvel::app
