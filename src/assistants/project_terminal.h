// The project terminal: the user's login shell in a pseudo-terminal with a project folder as its working
// folder, spoken to by the chrome's "terminal." commands. One terminal per process; everything here runs on
// the main thread except the reader and writer threads, which touch only their end of the pseudo-terminal
// and of a queue. The window, the dialogs, the settings and the timers come from a TerminalHost.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assistants/chunk_queue.h"
#include "base/error.h"
#include "base/json.h"
#include "base/ui_text.h"
#include "platform/pty.h"

namespace quorvel::assistants {

inline constexpr std::size_t kTerminalQueueChunks = 32;
inline constexpr std::size_t kOutputChunkBytes = 16'384;
inline constexpr std::size_t kInputChunkBytes = 8'192;
inline constexpr int kPumpChunksPerTurn = 8;
inline constexpr std::chrono::milliseconds kPumpInterval{50};
inline constexpr uint16_t kMinRows = 2, kMaxRows = 200, kDefaultRows = 24;
inline constexpr uint16_t kMinCols = 10, kMaxCols = 400, kDefaultCols = 80;

inline constexpr std::string_view kTerminalRefused =
    base::ui_text("Open a regular browsing tab and enable Developer tools to use a local terminal. Agent mode cannot access it.");
inline constexpr std::string_view kTerminalAlreadyOpen = base::ui_text("Close the current terminal before opening another");
inline constexpr std::string_view kChooseProjectFolder = base::ui_text("Choose a project folder for this workspace first");
inline constexpr std::string_view kFolderUnavailable = base::ui_text("Project folder is unavailable");
inline constexpr std::string_view kTerminalClosed = base::ui_text("Terminal is closed");
inline constexpr std::string_view kTerminalBusy = base::ui_text("Terminal input is busy; try again");
inline constexpr std::string_view kTerminalFolderTitle = base::ui_text("Choose a folder for the local terminal");
inline constexpr std::string_view kConfirmTitle = base::ui_text("Open local terminal?");
inline constexpr std::string_view kConfirmText =
    base::ui_text("This starts your system shell with your user permissions. Commands can change files and access the network. "
                  "Websites and Quorvel's MCP agents cannot use this terminal. No command runs automatically.");

class TerminalHost {
 public:
  virtual ~TerminalHost() = default;
  virtual bool agent_session_active() = 0;
  virtual bool developer_tools() = 0;
  // The current instance's active tab is a private tab.
  virtual bool active_tab_private() = 0;
  // The project folder of a saved workspace: none when no workspace has this id or it has no folder; the
  // error is the personal settings' own text.
  virtual base::Result<std::optional<std::string>> workspace_folder(const std::string& id) = 0;
  // The dialogs answer once, later, on the main thread.
  virtual void choose_folder(std::string_view title, std::move_only_function<void(std::optional<std::filesystem::path>)> done) = 0;
  virtual void confirm(std::string_view title, std::string_view text, std::move_only_function<void(bool)> done) = 0;
  virtual void post(base::json message) = 0;
  // {"type": "personal.error", "message": text}.
  virtual void post_personal_error(std::string message) = 0;
  virtual void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) = 0;
  virtual std::filesystem::path shell() = 0;
};

// Rows and columns of a command: integer members clamped to their ranges, the defaults otherwise.
platform::PtySize terminal_size(const base::json& command);

class ProjectTerminal {
 public:
  explicit ProjectTerminal(TerminalHost& host) : host_(host) {}
  ~ProjectTerminal();
  ProjectTerminal(const ProjectTerminal&) = delete;
  ProjectTerminal& operator=(const ProjectTerminal&) = delete;

  void handle_command(const base::json& command);
  bool is_open() const { return open_ != nullptr; }
  uint64_t generation() const { return generation_; }
  pid_t shell_pid() const { return open_ ? open_->process->pid() : -1; }
  // One turn of the output pump for terminal `generation`: at most 8 waiting chunks go to the chrome, then
  // the next turn is armed 50 ms later while the same terminal is open.
  void pump_terminal_output(uint64_t generation);
  // The pump timer's callback.
  void fire_terminal_pump(uint64_t generation) { pump_terminal_output(generation); }

 private:
  struct Open {
    std::shared_ptr<ChunkQueue> input, output;
    std::unique_ptr<platform::PtyProcess> process;
    uint64_t generation = 0;
  };

  base::Status start(const base::json& command);
  void start_in(const std::filesystem::path& folder, platform::PtySize size);
  base::Status launch(const std::filesystem::path& folder, platform::PtySize size);
  base::Status send_input(std::string bytes);
  void discard();
  void fail_with(const base::Error& error);

  TerminalHost& host_;
  std::unique_ptr<Open> open_;
  bool starting_ = false;  // a picker or confirmation of a start is showing
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // dialogs and timers may answer after us
  uint64_t generation_ = 0;
};

}  // namespace quorvel::assistants
