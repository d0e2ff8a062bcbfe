// Finding the browser profiles on this computer that hold bookmarks or history. Only presence tests and two
// configuration files (Chromium's "Local State", Firefox's "profiles.ini") are read; nothing is opened,
// counted or written, and anything unreadable is simply not offered.
//
// Places on Linux: Chromium-family browsers under the configuration folder (${XDG_CONFIG_HOME:-~/.config}),
// in their Flatpak (~/.var/app/<id>/config) and Snap (~/snap/<name>/...) copies, and any other
// Chromium-family folder one level under the configuration folder; Firefox under
// ${XDG_CONFIG_HOME:-~/.config}/mozilla/firefox, ~/.mozilla/firefox and their Snap and Flatpak copies.
// Safari has no Linux home: it is read only from a folder the user picks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_source.h"

namespace quorvel::import {

struct SearchRoots {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> config;  // ${XDG_CONFIG_HOME:-home/.config}
};

// HOME and XDG_CONFIG_HOME of this process (a relative XDG_CONFIG_HOME is ignored, as the XDG rules say).
SearchRoots default_search_roots();

struct ChromiumBrowser {
  std::string_view id;
  std::string_view label;
  std::string_view config_folder;  // under the configuration folder
  std::string_view flatpak_id;     // ~/.var/app/<id>/config/<config_folder>; empty: none
  std::string_view snap_folder;    // under ~/snap; empty: none
};
const std::vector<ChromiumBrowser>& chromium_browsers();

inline constexpr std::size_t kMaxProfileKeyBytes = 255;
inline constexpr std::size_t kMaxFirefoxPathBytes = 1024;
inline constexpr std::size_t kMaxDerivedIdChars = 32;

std::vector<ImportSource> find_import_sources(const SearchRoots& roots,
                                              const std::optional<std::filesystem::path>& safari_folder);

void read_chromium_profile(std::string_view browser_id, std::string_view label,
                           const std::filesystem::path& user_data, std::vector<ImportSource>& out);

enum class SafariAccess { Readable, NeedsAccess, Absent };
SafariAccess safari_access(const std::filesystem::path& library);

// The real path with links followed (the path as given when it cannot be resolved), as UTF-8 with invalid
// bytes replaced. Linux names are case-sensitive, so nothing is folded.
std::string location_key(const std::filesystem::path& path);
bool same_location(const std::filesystem::path& a, const std::filesystem::path& b);

// The sub-folders of `dir` (links followed), sorted; empty when it cannot be listed.
std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& dir);

// The browser id for an unknown Chromium-family folder name ("Épic Browser" gives "pic_browser").
std::string derive_browser_id(std::string_view folder_name);

// Appends "#2", "#3", ... to ids already given out earlier in the list.
void make_ids_unique(std::vector<ImportSource>& sources);

}  // namespace quorvel::import
