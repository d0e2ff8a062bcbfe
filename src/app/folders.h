// The data folder (what belongs to the installation as a whole: models, the agent connection registry,
// named profiles) and the profile folder (state.json, profile.sqlite, session.json, the lock files).
//
// The data folder is ${XDG_DATA_HOME:-~/.local/share}/quorvel. The first run that finds a folder left by
// an earlier product name beside it ("tolvina", then "plonix") takes that folder over once: by one rename,
// or by moving its entries one by one (DLL and EXE files stay behind; named profiles are merged into the
// current "profiles" folder), rolled back on failure, under a lock file so that only one process at a time
// does it. Nothing here creates the profile folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::app {

inline constexpr std::string_view kDataFolderName = "quorvel";
// Earlier product names, in the order their folders are tried.
inline constexpr std::array<std::string_view, 2> kEarlierDataFolderNames = {"tolvina", "plonix"};
inline constexpr std::string_view kProfilesFolderName = "profiles";
inline constexpr std::string_view kAgentFolderName = "agent";
// Beside the data folder: held while an earlier folder is taken over, so two first starts at once can't
// split the data between the two folders.
inline constexpr std::string_view kTakeoverLockFileName = ".quorvel-takeover.lock";

// The user's home folder: $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

inline constexpr std::string_view kNoHomeFolder =
    "Quorvel needs a home folder, but HOME does not name one and the password database gives none.";
// The home folder to run with: `home_variable` (HOME's value) when it names a folder, else `password_home`
// when that does; neither gives kNoHomeFolder.
base::Result<std::filesystem::path> choose_home_folder(const std::optional<std::string>& home_variable,
                                                       const std::optional<std::filesystem::path>& password_home);
// Before GLib or WebKit read it (WebKit's sandbox set-up crashes on an empty HOME or one naming a file): sets
// HOME to choose_home_folder's answer for this process's environment and user.
base::Status settle_home_folder();

// ${XDG_DATA_HOME:-~/.local/share}/quorvel, before any take-over: the one place every data path starts
// from. XDG_DATA_HOME counts only when it is an absolute path. None without a home folder.
std::optional<std::filesystem::path> default_data_dir();

// ${XDG_CACHE_HOME:-~/.cache}/quorvel: what can be made again (import copies, update downloads). XDG_CACHE_HOME
// counts only when it is an absolute path. None without a home folder. Creates nothing.
std::optional<std::filesystem::path> cache_dir();

// A regular file (links followed) whose name ends in ".dll" or ".exe" in any letter case, the dot not
// being the name's first character.
bool has_dll_or_exe_extension(const std::filesystem::path& p);

// The folder to use as the data folder given its current-name path `new_dir`; takes over an earlier
// product's folder beside it as a side effect. `has_profile_override` (a named profile or
// QUORVEL_PROFILE_DIR) means nothing is moved. Never fails: a failed take-over prints one line on
// standard error and answers the earlier folder.
std::filesystem::path resolve_data_dir(const std::filesystem::path& new_dir, bool has_profile_override);
// As above with the override of this process.
std::filesystem::path resolve_data_dir(const std::filesystem::path& new_dir);

// The data folder of this process, computed (with the take-over) at the first call; none without a home.
const std::optional<std::filesystem::path>& data_dir();

// Fixes the data folder before the browser or the MCP server starts any thread.
void prime_data_dirs();

// The named profile's folder, default_data_dir()/profiles/<name>, when "--profile" selected one.
std::optional<std::filesystem::path> profile_dir();

// The profile override: profile_dir(), else a non-empty QUORVEL_PROFILE_DIR (or its earlier prefixes).
std::optional<std::filesystem::path> profile_override();

// The folder of the current profile and browser instance, or none. Creates nothing.
std::optional<std::filesystem::path> current_profile_dir();

// The profile's own folder, whichever browser instance is current, or none. Creates nothing.
std::optional<std::filesystem::path> profile_root_dir();

// `folder` itself for the calling thread's instance (base/instance.h) 0, else folder/instances/<profile>,
// the profile number from instance_profiles (an instance not entered there is its own number).
std::filesystem::path instance_data_dir(const std::filesystem::path& folder);

// instance_profiles: the data profile number of every open separate instance, read from any thread.
void set_instance_profile(uint64_t instance, uint64_t profile);
void remove_instance_profile(uint64_t instance);
uint64_t instance_profile(uint64_t instance);
// The instances whose recorded profile number is `profile`, in ascending order.
std::vector<uint64_t> instances_with_profile(uint64_t profile);

}  // namespace quorvel::app
