/*
 * Works out where an assistant keeps its configuration and skills, and whether Cursor is present,
 * from a snapshot of environment values. The snapshot is filled once by from_process; the two
 * lookups then read it instead of the process environment, so a caller can pass folders of its
 * own. client_files only composes paths and does not look at the disk, while cursor_installed
 * probes folders and takes a failed probe as not found.
 */
#include "assistants/clients.h"

#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "base/env.h"

namespace quorvel::assistants {
namespace fs = std::filesystem;
using base::fail;
using base::Result;

namespace {

// A variable set to an empty string counts as unset here, as the XDG base directory rules ask.
bool set_and_not_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Empty parts are dropped: "/a::/b:" gives /a and /b. An empty PATH entry, which a shell reads as
// the current folder, is therefore not searched.
std::vector<std::string> split_colon(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A folder holding a file whose lower-cased name starts with `prefix` and ends with `suffix`.
bool folder_has(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  // A missing or unreadable folder sets ec instead of throwing and ends the loop, so it simply
  // holds no match.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = lower(it->path().filename().string());
    // The length test stops prefix and suffix from sharing characters; cursor.desktop, 14
    // characters for 6 + 8, just passes.
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

InstallEnvironment InstallEnvironment::from_process() {
  InstallEnvironment env;
  if (auto home = base::env_var("HOME"); home && !home->empty()) {
    env.home = fs::path(*home);
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    // getpwuid returns storage that a later call may overwrite, so the folder is copied into the
    // path at once.
    env.home = fs::path(pw->pw_dir);
  }
  env.xdg_config_home = base::env_var("XDG_CONFIG_HOME");
  env.xdg_data_home = base::env_var("XDG_DATA_HOME");
  env.xdg_data_dirs = base::env_var("XDG_DATA_DIRS");
  env.claude_config_dir = base::env_var("CLAUDE_CONFIG_DIR");
  env.codex_home = base::env_var("CODEX_HOME");
  env.gemini_cli_home = base::env_var("GEMINI_CLI_HOME");
  env.path = base::env_var("PATH");
  return env;
}

fs::path claude_config_dir(const fs::path& home, const std::optional<std::string>& configured) {
  return set_and_not_empty(configured) ? fs::path(*configured) : home / ".claude";
}

bool separate_profile_supported() { return true; }

Result<ClientFiles> client_files(std::string_view client, const InstallEnvironment& env) {
  // Gemini's base folder may stand in for the home folder; every other client needs the home folder.
  std::optional<fs::path> base = env.home;
  // This gets gemini past the next check without a home folder, but it then still needs
  // XDG_CONFIG_HOME for config_dir below.
  if (client == "gemini" && set_and_not_empty(env.gemini_cli_home)) base = fs::path(*env.gemini_cli_home);
  if (!base) return fail(std::string(kNoHome));
  fs::path home = env.home.value_or(fs::path());  // set whenever base is, except for gemini's own folder
  // Every install settles the desktop's configuration folder first, whichever client it is for: without
  // it (no home folder and no XDG_CONFIG_HOME) nothing is installed.
  fs::path config_dir = set_and_not_empty(env.xdg_config_home) ? fs::path(*env.xdg_config_home)
                        : env.home                             ? home / ".config"
                                                               : fs::path();
  if (config_dir.empty()) return fail(std::string(kNoConfigDir));
  ClientFiles files;
  if (client == "claude-desktop") {
    // Linux has no official Claude Desktop; community builds read the XDG configuration folder.
    files.config = config_dir / "Claude" / "claude_desktop_config.json";
  } else if (client == "claude-code") {
    // The default file sits beside the .claude folder, not in it: ~/.claude.json with
    // ~/.claude/skills. With CLAUDE_CONFIG_DIR=/c both move inside, to /c/.claude.json and
    // /c/skills.
    files.config = set_and_not_empty(env.claude_config_dir) ? fs::path(*env.claude_config_dir) / ".claude.json"
                                                            : home / ".claude.json";
    files.skills = claude_config_dir(home, env.claude_config_dir) / "skills";
  } else if (client == "codex") {
    files.config = (env.codex_home ? fs::path(*env.codex_home) : home / ".codex") / "config.toml";
    files.format = ConfigFormat::Toml;
    files.skills = home / ".agents" / "skills";
  } else if (client == "cursor") {
    files.config = home / ".cursor" / "mcp.json";
    files.skills = home / ".cursor" / "skills";
    files.cursor = true;
  } else if (client == "gemini") {
    files.config = *base / ".gemini" / "settings.json";
    files.skills = *base / ".gemini" / "skills";
  } else {
    // Reached only once the base folders are known, so an unknown id without a home folder gets
    // kNoHome instead.
    return fail(std::string(kManualSetup));
  }
  return files;
}

bool cursor_installed(const InstallEnvironment& env) {
  if (env.path) {
    for (const std::string& dir : split_colon(*env.path)) {
      fs::path candidate = fs::path(dir) / "cursor";
      std::error_code ec;
      // is_regular_file follows links, so a link to the program counts, while a folder named
      // cursor does not, though it may carry the execute bit.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return true;
    }
  }
  std::vector<fs::path> data_dirs;
  if (set_and_not_empty(env.xdg_data_home)) data_dirs.emplace_back(*env.xdg_data_home);
  else if (env.home) data_dirs.push_back(*env.home / ".local" / "share");
  // split_colon returns strings of its own, so the loop does not depend on the temporary string
  // built by this conditional.
  for (const std::string& dir : split_colon(set_and_not_empty(env.xdg_data_dirs) ? *env.xdg_data_dirs
                                                                                : "/usr/local/share:/usr/share"))
    data_dirs.emplace_back(dir);
  for (const fs::path& dir : data_dirs) {
    if (folder_has(dir / "applications", "cursor", ".desktop")) return true;
  }
  return env.home && folder_has(*env.home / "Applications", "cursor", ".appimage");
}

}  // namespace quorvel::assistants
