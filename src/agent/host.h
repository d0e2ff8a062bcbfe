// What the control service needs from the browser around it, as one small interface the shell implements:
// the folders its records go to, the program's version, the per-instance access facts and the round trip to
// the main loop. The service runs without any window behind this interface in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/thread.h"

namespace quorvel::agent {

// What "status" reads of the browser for the current instance, on the main thread.
struct StatusFacts {
  std::optional<uint64_t> active_tab;
  std::optional<std::string> active_title;  // none when private, sensitive without access, or empty
  std::optional<std::string> active_url;
  int64_t tab_count = 0;
  std::string instance_name = "Personal";
  bool agent_background = false;
  bool sleep_tabs = false;
  int64_t sleep_after_minutes = 30;
  bool window_focused = false;
  bool window_visible = false;
  bool headless = false;
  // A trusted click can reach a page here (a visible X11 window with XTest).
  bool native_click = false;
  bool agent_profile = false;
  bool allow_sensitive = false;
  bool agent_session_active = false;
  std::optional<uint64_t> cdp_port;
};

class AgentHost {
 public:
  virtual ~AgentHost() = default;

  // The profile folder of the main window (the Personal instance), where "control.json" goes; none without
  // a home folder. Called on the main thread.
  virtual std::optional<std::filesystem::path> main_profile_dir() = 0;
  // The "connections" folder; none when neither QUORVEL_PROFILE_DIR nor a data folder exists.
  virtual std::optional<std::filesystem::path> connections_dir() = 0;
  // The program version written into the records.
  virtual std::string program_version() = 0;
  // Whether the instance's assistant access is on, and whether the user stopped control in its window.
  // Called on the main thread.
  virtual bool assistant_access_enabled(uint64_t instance) = 0;
  virtual bool control_stopped(uint64_t instance) = 0;
  // After a successful start in `instance`: access is recorded on and the chrome told. Main thread.
  virtual void control_started(uint64_t instance) = 0;
  enum class InstanceRun { ran, unavailable, switch_failed };
  // Main thread: runs `body` with `instance` current, switching to it first when it is parked and back
  // afterwards unless the body made another instance the shown one. Unavailable: no such open instance;
  // switch_failed: the switch did not happen. `body` does not run in either case.
  virtual InstanceRun run_in_instance(uint64_t instance, std::move_only_function<void()> body) = 0;
  // The current instance's facts for "status". Main thread.
  virtual StatusFacts status_facts() = 0;
  // The agent-status record shown in the chrome's agent bar, for the current instance. Main thread.
  virtual base::json agent_status_json() = 0;
  // Queues `job` for the main thread with `instance` current there; false when the main loop has ended
  // (the job is then dropped unrun). Any thread.
  virtual bool post_to_main(uint64_t instance, base::Job job) = 0;
};

}  // namespace quorvel::agent
