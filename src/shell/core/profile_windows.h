// Named profiles opened from the chrome ("profile.open"): each runs in a browser process of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// The environment variables that would override the new process's profile folder; removed for it.
inline constexpr std::array<std::string_view, 3> kProfileDirVariables = {"QUORVEL_PROFILE_DIR", "TOLVINA_PROFILE_DIR",
                                                                         "PLONIX_PROFILE_DIR"};

// True when another process holds the profile's "profile.lock" (the profile is open).
bool profile_in_use(const std::filesystem::path& profile_folder);

// Handles {"cmd":"profile.open","name":...}: a valid name not open elsewhere starts this executable with
// "--profile" and the name; every outcome is a toast.
void handle_profile_command(BrowserContext& ctx, const base::json& command);

// Starts `program` with `args`, this process's environment minus the profile variables, inherited streams;
// not waited for. False when it could not be started.
bool spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace quorvel::shell
