// The chrome's "personal." commands: saved setups (list, save, apply, remove, export, import) and project
// workspaces (save, open, folder, remove). Every command reads personal.json anew and either writes the
// whole changed copy back or drops it; every failure reaches the chrome as one "personal.error" message.
// A command that shows a dialog goes on when the dialog answers, reading the file again then, so a change
// made meanwhile (by another command) is kept.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.h"
#include "base/error.h"
#include "base/json.h"
#include "personal/personal_file.h"
#include "platform/file_dialogs.h"

namespace quorvel::personal {

inline constexpr std::size_t kMaxSetupFileBytes = 16'384;

inline constexpr std::string_view kAgentModeRefusal = "Personal setups and project tools are unavailable in agent mode.";
inline constexpr std::string_view kUnknownSetupAction = "Unknown setup action";
inline constexpr std::string_view kBadSetupName = "Choose a setup name of 1\u201364 characters";
inline constexpr std::string_view kSetupNotFound = "Setup not found";
inline constexpr std::string_view kSetupFileTooLarge = "Setup file is too large";
inline constexpr std::string_view kSetupNameTaken = "A setup with that name already exists; rename it before importing";
inline constexpr std::string_view kBadWorkspaceName = "Choose a workspace name of 1\u201364 characters";
inline constexpr std::string_view kTooManyWorkspaces = "Keep at most 32 workspaces";
inline constexpr std::string_view kRandomUnavailable = "Random source unavailable";
inline constexpr std::string_view kWorkspaceNotFound = "Workspace not found";
inline constexpr std::string_view kListUnreadable = "Couldn't read saved setups. Existing data was kept.";
inline constexpr std::string_view kWorkspaceFolderTitle = "Choose this workspace's project folder";
inline constexpr std::string_view kSetupFileType = "Quorvel setup";
inline constexpr std::string_view kSetupFileName = "quorvel-setup.json";

// One tab of the current instance's strip, in strip order.
struct StripTab {
  bool is_private = false;
  std::optional<std::string> address;  // its http or https address, none for other pages
};

// What the commands need from the browser.
class PersonalHost {
 public:
  virtual ~PersonalHost() = default;
  virtual bool agent_session_active() = 0;
  // Where the current instance's personal.json lies, or "Profile unavailable".
  virtual base::Result<std::filesystem::path> personal_path() = 0;
  virtual void post_to_chrome(base::json message) = 0;
  // The current instance's settings, changed in place by "personal.apply".
  virtual app::Settings& settings() = 0;
  // After the settings were changed from `before`: the plugin rules, the delayed save, the application
  // across the browser, the "settings" message and the theme handed to the canvas view.
  virtual void settings_changed(const app::Settings& before) = 0;
  virtual std::vector<StripTab> strip_tabs() = 0;
  // Opens `address` as a new background tab for a workspace (its private flag from the active tab).
  virtual void open_workspace_page(const std::string& address) = 0;
  virtual platform::FileDialogs& dialogs() = 0;
};

void handle_personal_command(PersonalHost& host, const base::json& command);

// Loads the file and posts the "personal" message, or the notice that saved setups couldn't be read.
void post_personal_list(PersonalHost& host);
void post_personal_error(PersonalHost& host, std::string_view text);

// The setup file: one object with "name" and "setup", indented by two spaces, no final line end.
std::string setup_file_text(const Preset& preset);
// Reads a setup file by the rules of a saved setup, white space allowed after it.
base::Result<Preset> parse_setup_file(std::string_view text);

}  // namespace quorvel::personal
