// The control layer of the self-update: the one `UpdateState`, the chrome's three "update." commands, at
// most one worker (a check or an install) at a time, the daily timer with its generation counter, and the
// outcomes the workers post back. All of it runs on the main thread; a worker holds only a poster.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/json.h"
#include "update/update_host.h"
#include "update/update_state.h"

namespace quorvel::update {

inline constexpr std::chrono::milliseconds kCheckInterval{86'400'000};
inline constexpr std::chrono::milliseconds kMinimumCheckDelay{60'000};
inline constexpr std::string_view kLocalOnlyText = "Local only is on: nothing leaves this computer";

// What a finished check reports, with the folder it downloads into.
struct CheckResult {
  std::filesystem::path download_folder;
  UpdateOutcome outcome;
};

// The work the two kinds of worker do, on their own thread.
struct UpdateWorkers {
  std::function<CheckResult(bool manual)> check;
  std::function<Outcome<void>(const Ready&)> install;
};

// max(60 s, 24 h minus the time since the last check began); a start in the future counts as now.
std::chrono::milliseconds check_delay(int64_t now_ms, int64_t checked_ms);

class UpdateController : public std::enable_shared_from_this<UpdateController> {
 public:
  // `supported`: this installation can replace itself; `version`: the running version.
  static std::shared_ptr<UpdateController> create(UpdateHost& host, UpdateWorkers workers, bool supported,
                                                  std::string version);

  UpdateState current_state() const;
  void set_state(UpdateState state);
  uint64_t timer_generation() const;

  void post_status();
  // "update.status", "update.check" and "update.install"; anything else is ignored.
  void handle_command(const base::json& command);
  void spawn_worker(bool manual);
  void schedule_check();
  void timer_fired(uint64_t generation);
  void finish_check(const std::filesystem::path& download_folder, UpdateOutcome outcome);
  void finish_install(Outcome<void> result);

 private:
  UpdateController(UpdateHost& host, UpdateWorkers workers, bool supported, std::string version);
  void start_install(const Ready& ready);

  UpdateHost& host_;
  UpdateWorkers workers_;
  bool supported_;
  std::string version_;
  mutable std::mutex state_mu_;
  UpdateState state_ = Idle{};
  mutable std::mutex generation_mu_;
  uint64_t generation_ = 0;
};

}  // namespace quorvel::update
