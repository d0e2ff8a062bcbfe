// The chrome's "integrations" commands: what the Connect an assistant panel shows, copying a text, the
// connection prompt for one chosen tab, and starting the install and export jobs. The shell supplies the
// window's state through IntegrationsHost; every answer is a message to the chrome.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assistants/install.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel::assistants {

inline constexpr std::size_t kMaxCopyBytes = 32'000;
inline constexpr std::string_view kInstanceChanged =
    "The selected browser instance changed. Review its current tab before allowing control.";
inline constexpr std::string_view kChooseTab = "Choose a tab to connect first.";
inline constexpr std::string_view kTabClosed = "This tab was closed. Choose another tab and try again.";
inline constexpr std::string_view kPrivateTab = "Private tabs are never available to assistants. Choose a normal tab.";
inline constexpr std::string_view kNoConnection = "Local connection is unavailable.";
inline constexpr std::string_view kPersonal = "Personal";

struct IntegrationTab {
  std::string title;
  std::string url;
  bool is_private = false;
};

class IntegrationsHost {
 public:
  virtual ~IntegrationsHost() = default;
  virtual base::Result<std::filesystem::path> executable_path() = 0;
  virtual uint64_t instance_id() = 0;
  // The instance's display name; none or empty shows as "Personal".
  virtual std::optional<std::string> instance_name() = 0;
  virtual std::optional<uint64_t> active_tab() = 0;
  virtual std::optional<IntegrationTab> tab(uint64_t id) = 0;
  virtual bool assistant_access_enabled() = 0;
  virtual bool control_stopped() = 0;
  // Another instance than the first, or agent mode without the main profile.
  virtual bool separate_profile() = 0;
  virtual std::expected<void, std::string> start_control_api() = 0;
  // The id of the window's control connection, none when it has none.
  virtual std::optional<std::string> connection_id() = 0;
  virtual std::string new_token() = 0;
  virtual base::Status set_clipboard_text(const std::string& text) = 0;
  virtual void post(base::json message) = 0;
  // Runs the job on a new worker thread, which posts its one "integrations.result" back through the main loop.
  virtual void start_job(IntegrationJob job) = 0;
};

// Handles one command (ignored unless it is an object whose "cmd" is one of the five names).
void handle_integrations_command(IntegrationsHost& host, const base::json& command);

// The connection prompt for a target, a tab and an instance name.
std::string connection_prompt(std::string_view instance_name, uint64_t tab, std::string_view target);

}  // namespace quorvel::assistants
