/*
 * Drives the self-update as a state machine: a command or the timer sets Checking or Installing,
 * starts a worker, and the worker's posted result sets the next state. Each finished check arms
 * the timer again, which keeps the automatic checks going. Workers and timers hold a weak pointer
 * to the controller, so a result that arrives after it is gone is dropped.
 */
#include "update/update_control.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace quorvel::update {

std::chrono::milliseconds check_delay(int64_t now_ms, int64_t checked_ms) {
  // The difference of two int64 values fits in __int128.
  __int128 elapsed = static_cast<__int128>(now_ms) - checked_ms;
  // With a last check 23 hours ago, one hour is left; at 30 hours the remainder is negative and
  // becomes 60 seconds. A start in the future leaves the full 24 hours.
  if (elapsed < 0) elapsed = 0;
  __int128 left = kCheckInterval.count() - elapsed;
  if (left < kMinimumCheckDelay.count()) left = kMinimumCheckDelay.count();
  return std::chrono::milliseconds(static_cast<int64_t>(left));
}

std::shared_ptr<UpdateController> UpdateController::create(UpdateHost& host, UpdateWorkers workers, bool supported,
                                                           std::string version) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required,
  // because weak_from_this is what the callbacks rely on.
  return std::shared_ptr<UpdateController>(new UpdateController(host, std::move(workers), supported, std::move(version)));
}

UpdateController::UpdateController(UpdateHost& host, UpdateWorkers workers, bool supported, std::string version)
    : host_(host), workers_(std::move(workers)), supported_(supported), version_(std::move(version)) {}

UpdateState UpdateController::current_state() const {
  // Returns a copy, so callers can inspect the state after the lock is released.
  std::lock_guard lock(state_mu_);
  return state_;
}

void UpdateController::set_state(UpdateState state) {
  std::lock_guard lock(state_mu_);
  state_ = std::move(state);
}

uint64_t UpdateController::timer_generation() const {
  std::lock_guard lock(generation_mu_);
  return generation_;
}

void UpdateController::post_status() {
  host_.post_status(status_message(current_state(), {.supported = supported_,
                                                     .version = version_,
                                                     .auto_update = host_.auto_update(),
                                                     .local_only = host_.local_only(),
                                                     .checked_ms = host_.checked_ms()}));
}

void UpdateController::handle_command(const base::json& command) {
  auto cmd = command.find("cmd");
  if (cmd == command.end() || !cmd->is_string()) return;
  const auto& name = cmd->get_ref<const std::string&>();
  if (name == "update.status") {
    post_status();
  } else if (name == "update.check") {
    spawn_worker(true);
  } else if (name == "update.install") {
    UpdateState state = current_state();
    // `ready` points into the local copy, so it stays valid while start_install replaces the
    // stored state. In any other state the command just reports the status.
    if (const auto* ready = std::get_if<Ready>(&state)) return start_install(*ready);
    post_status();
  }
}

void UpdateController::spawn_worker(bool manual) {
  UpdateState state = current_state();
  // This refusal keeps a second worker from starting; the request is answered with the current
  // status instead.
  if (std::holds_alternative<Checking>(state) || std::holds_alternative<Installing>(state) || !supported_)
    return post_status();
  if (host_.local_only()) {
    set_state(Failed{std::string(kLocalOnlyText)});
    return post_status();
  }
  set_state(Checking{});
  post_status();
  // Recorded before the worker runs, so a check that fails later has still been noted as begun.
  host_.record_check_start(host_.now_ms());
  MainPoster poster = host_.main_poster();
  std::weak_ptr<UpdateController> self = weak_from_this();
  // The worker gets its own copy of the check function and does not touch the controller; the
  // posted callback locks the weak pointer before using it.
  auto started = host_.start_worker([check = workers_.check, poster, self, manual] {
    CheckResult result = check(manual);
    poster([self, result = std::move(result)]() mutable {
      if (auto c = self.lock()) c->finish_check(result.download_folder, std::move(result.outcome));
    });
  });
  if (!started) {
    set_state(Failed{"could not start the update check: " + started.error()});
    post_status();
  }
}

void UpdateController::start_install(const Ready& ready) {
  set_state(Installing{});
  post_status();
  MainPoster poster = host_.main_poster();
  std::weak_ptr<UpdateController> self = weak_from_this();
  // `ready` is captured by copy, since the caller's state is gone by the time the worker runs.
  auto started = host_.start_worker([install = workers_.install, poster, self, ready] {
    Outcome<void> result = install(ready);
    poster([self, result = std::move(result)]() mutable {
      if (auto c = self.lock()) c->finish_install(std::move(result));
    });
  });
  if (!started) {
    set_state(Failed{"could not start the update install: " + started.error()});
    post_status();
  }
}

void UpdateController::schedule_check() {
  uint64_t generation;
  {
    std::lock_guard lock(generation_mu_);
    // Raised before the settings are tested, so calling this with automatic updates off also
    // retires a timer already armed: one armed with 3 finds 4 and does nothing.
    generation = ++generation_;
  }
  if (!supported_ || !host_.auto_update() || host_.local_only()) return;
  std::weak_ptr<UpdateController> self = weak_from_this();
  host_.arm_timer(check_delay(host_.now_ms(), host_.checked_ms()), [self, generation] {
    if (auto c = self.lock()) c->timer_fired(generation);
  });
}

void UpdateController::timer_fired(uint64_t generation) {
  // The settings are read again because they may have changed while the timer was running.
  if (generation != timer_generation() || !host_.auto_update() || host_.local_only()) return;
  spawn_worker(false);
}

void UpdateController::finish_check(const std::filesystem::path& download_folder, UpdateOutcome outcome) {
  UpdateState next = std::visit([](auto& o) -> UpdateState { return std::move(o); }, outcome);
  // With nothing newer on offer, the download folder has no further use. A failure to remove it is
  // ignored and does not alter the outcome.
  if (std::holds_alternative<UpToDate>(next) && !download_folder.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(download_folder, ec);
  }
  // A running install keeps its state; the check's result is then not stored.
  if (!std::holds_alternative<Installing>(current_state())) set_state(std::move(next));
  post_status();
  schedule_check();
}

void UpdateController::finish_install(Outcome<void> result) {
  if (!result) {
    set_state(Failed{result.error()});
    return post_status();
  }
  // On success the state stays Installing until the program quits.
  host_.request_quit();
}

}  // namespace quorvel::update
