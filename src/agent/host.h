// What the control service needs from the browser around it, as one small interface the shell implements:
// the folders its records go to, the program's version, the per-instance access facts and the round trip to
// the main loop. The service runs without any window behind this interface in tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/thread.h"

namespace quorvel::agent {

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
  // Queues `job` for the main thread with `instance` current there; false when the main loop has ended
  // (the job is then dropped unrun). Any thread.
  virtual bool post_to_main(uint64_t instance, base::Job job) = 0;
};

}  // namespace quorvel::agent
