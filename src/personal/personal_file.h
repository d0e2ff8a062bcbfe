// "personal.json", beside the instance's state.json: the saved setups, the project workspaces and the
// folder chosen for folder sync. Nothing of it is kept in memory: every operation reads the file, works on
// its own copy and writes the whole file back, and one that cannot read the file changes nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "personal/browsing_setup.h"

namespace quorvel::personal {

inline constexpr std::string_view kPersonalFileName = "personal.json";
inline constexpr std::size_t kMaxPersonalFileBytes = 2'000'000;
inline constexpr std::size_t kMaxPresets = 32;
inline constexpr std::size_t kMaxWorkspaces = 32;
inline constexpr std::size_t kMaxWorkspaceUrls = 100;
inline constexpr std::size_t kMaxPersonalNameChars = 64;
inline constexpr std::size_t kMaxSavableUrlBytes = 2048;
inline constexpr std::size_t kWorkspaceIdDigits = 32;

inline constexpr std::string_view kTooManySetups = "Keep at most 32 saved setups";
inline constexpr std::string_view kBadSetupNames = "Setup names must be unique and 1\u201364 characters";
inline constexpr std::string_view kBadWorkspaces = "Invalid saved workspaces";
inline constexpr std::string_view kPersonalFileTooLarge = "Personal settings file is too large";
inline constexpr std::string_view kProfileUnavailable = "Profile unavailable";

struct Preset {
  std::string name;
  BrowsingSetup setup;
  friend bool operator==(const Preset&, const Preset&) = default;
};

struct Workspace {
  std::string id;
  std::string name;
  std::vector<std::string> urls;
  std::optional<std::string> project_dir;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

struct PersonalData {
  std::vector<Preset> presets;
  std::vector<Workspace> workspaces;
  std::optional<std::string> sync_folder;
  friend bool operator==(const PersonalData&, const PersonalData&) = default;
};

// Setup and workspace names: 1 to 64 characters (scalar values), none a control character, no Unicode
// White_Space at either end.
bool is_valid_personal_name(std::string_view name);
// At most 32 setups, each with a valid name, no two equal after full Unicode lower-casing.
base::Status setup_names_valid(const std::vector<Preset>& presets);
// A page address that may be kept: at most 2,048 bytes, http or https, an absolute URL without user name
// or password, not on a sign-in host.
bool is_savable_url(std::string_view address);
// At most 32 workspaces, each with a valid name, an id of 32 hexadecimal digits (either case), at most 100
// addresses and only savable ones.
bool workspaces_valid(const std::vector<Workspace>& workspaces);

// The file's text: unknown top-level members are skipped, a setup object holds exactly "name" and "setup",
// a workspace object needs "id", "name" and "urls"; a key given twice anywhere is refused. Then the setup
// and workspace rules. Errors are the reader's texts with their place, or the rules' texts.
base::Result<PersonalData> parse_personal_data(std::string_view text);
// One saved setup object at the reader's position: exactly "name" and "setup", neither twice.
base::Result<Preset> parse_preset(base::JsonReader& reader);

// Compact, fields in writer order, every member written.
base::Result<std::string> personal_data_text(const PersonalData& data);

// Where the current instance's file lies, or "Profile unavailable".
base::Result<std::filesystem::path> personal_file_path();

// The file at `path`: only a missing file ("no such file") reads as empty; a file that cannot be looked up
// (a folder without search permission, an I/O error) gives the system's text, so nothing is written over
// it. Larger than 2,000,000 bytes, or not a regular file: refused before reading.
base::Result<PersonalData> load_personal_file(const std::filesystem::path& path);
// Applies the setup rule, then writes the whole file through a temporary sibling renamed over it (mode
// 0600); on failure the file keeps its previous content.
base::Status save_personal_file(const std::filesystem::path& path, const PersonalData& data);

base::Result<PersonalData> load_personal_settings();
base::Status save_personal_settings(const PersonalData& data);

// The chrome's "personal" message: {"type":"personal","presets":[...],"workspaces":[...],"sync_folder":...}.
base::json personal_list_message(const PersonalData& data);

}  // namespace quorvel::personal
