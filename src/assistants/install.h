// The install and export jobs of the "integrations" commands: they run on a worker thread of their own and
// touch only files, the environment and the folder picker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assistants/clients.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel::assistants {

inline constexpr std::string_view kInstalledMessage =
    "Configuration saved. Restart your AI client, enable Quorvel if prompted, and try the sample task. Connection "
    "has not been tested.";
inline constexpr std::string_view kCursorDownloadPage = "https://cursor.com/downloads";
inline constexpr std::string_view kExportedMessage =
    "Plugin exported. Add this folder as a local marketplace in your AI client, then install Quorvel.";
inline constexpr std::string_view kPickerTitle = "Choose where to save the Quorvel plugin";
inline constexpr std::string_view kSkillsFailed = "MCP configuration was saved, but skill installation failed";
inline constexpr std::size_t kMaxConfigBytes = 16 * 1024 * 1024;

struct IntegrationJob {
  std::optional<uint64_t> req;
  std::string client;
  bool export_plugin = false;
  bool skills = true;
};

// A folder the user chose, none when the picker was dismissed, or why it could not be shown. Blocks the
// worker while the picker is open.
using FolderPicker = std::function<base::Result<std::optional<std::filesystem::path>>(std::string_view title)>;

struct JobServices {
  std::function<base::Result<std::filesystem::path>()> executable;
  InstallEnvironment env;
  FolderPicker pick_folder;
};

// The "result" object of a finished install or export, or its failure.
base::Result<base::json> install_integration(const IntegrationJob& job, const JobServices& services);

// {"type": "integrations.result", "req", "client", "export", and "result" or "error"}.
base::json integration_result_message(const IntegrationJob& job, const base::Result<base::json>& outcome);

// The message and every cause, each after ": ".
std::string error_chain_text(const base::Error& error);

// The "req" member as the reply echoes it: a non-negative integer, else null.
std::optional<uint64_t> request_number(const base::json& command);
base::json request_json(std::optional<uint64_t> req);

}  // namespace quorvel::assistants
