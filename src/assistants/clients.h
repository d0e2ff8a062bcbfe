// The assistant applications the browser installs its entry into, where each keeps its configuration and
// skills on Linux, and whether Cursor is installed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::assistants {

inline constexpr std::string_view kManualSetup =
    "This client needs manual setup. Copy the MCP configuration or export the plugin.";
inline constexpr std::string_view kNoHome = "Could not find your home directory";
inline constexpr std::string_view kNoConfigDir = "Could not find your configuration directory";

// What the install reads from the process environment; tests pass their own.
struct InstallEnvironment {
  std::optional<std::filesystem::path> home;
  std::optional<std::string> xdg_config_home, xdg_data_home, xdg_data_dirs;
  std::optional<std::string> claude_config_dir, codex_home, gemini_cli_home;
  std::optional<std::string> path;  // PATH, for finding the `cursor` command

  // HOME, else the password database's home folder.
  static InstallEnvironment from_process();
};

enum class ConfigFormat { Json, Toml };

struct ClientFiles {
  std::filesystem::path config;
  ConfigFormat format = ConfigFormat::Json;
  std::optional<std::filesystem::path> skills;  // none: the client takes no skills
  bool cursor = false;
};

// The files of a client id ("claude-desktop", "claude-code", "codex", "cursor", "gemini"); the manual-setup
// message for any other id, the home-folder messages when a needed base folder is unknown.
base::Result<ClientFiles> client_files(std::string_view client, const InstallEnvironment& env);

// CLAUDE_CONFIG_DIR when set and not empty, else ~/.claude.
std::filesystem::path claude_config_dir(const std::filesystem::path& home, const std::optional<std::string>& configured);

// The browser's separate profile works on every Linux desktop (one data store per folder).
bool separate_profile_supported();

// `cursor` on PATH, a cursor*.desktop in the XDG data folders' "applications", or ~/Applications/Cursor*.AppImage.
bool cursor_installed(const InstallEnvironment& env);

}  // namespace quorvel::assistants
