// One importable source found on this computer (a browser profile, Safari's library, or a bookmark file
// the user picked) and where its data lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.h"

namespace quorvel::import {

struct ChromiumLocation {
  std::filesystem::path profile_dir;
  std::optional<std::filesystem::path> sidebar;  // Arc's StorableSidebar.json, first profile only
};
struct FirefoxLocation {
  std::filesystem::path profile_dir;
};
struct SafariLocation {
  std::filesystem::path library_dir;
  std::vector<std::filesystem::path> history_files;
};
struct HtmlFileLocation {
  std::filesystem::path file;
};
using SourceLocation = std::variant<ChromiumLocation, FirefoxLocation, SafariLocation, HtmlFileLocation>;

struct ImportSource {
  SourceLocation location;
  std::string id;
  std::string browser;
  std::string browser_label;
  std::string profile;
  std::string profile_label;
  std::optional<std::string> hint;
  bool has_bookmarks = false;
  bool has_history = false;
  bool needs_access = false;
  bool running = false;
};

// The chrome's view of a source ("import.sources"): never the location.
base::ordered_json source_json(const ImportSource& source);

}  // namespace quorvel::import
