// A HandoffHost for headless tests: a profile folder of its own, the chrome messages it was given, a main
// loop the test drains by hand, timers it records, a settable clock and clipboard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "handoff/handoff_host.h"
#include "test_support/temp_dir.h"

namespace quorvel::handoff::test {

inline constexpr uint64_t kNow = 1'800'000'000;

class FakeHost : public HandoffHost {
 public:
  quorvel::test::TempDir dir;
  bool has_profile = true;
  bool agent = false;
  bool local = false;
  uint64_t clock = kNow;
  bool clipboard_fails = false;
  std::optional<std::string> clipboard;
  std::vector<base::json> posted;
  std::vector<std::chrono::milliseconds> timers;
  std::vector<std::move_only_function<void()>> timer_actions;

  void post_to_chrome(const base::json& message) override { posted.push_back(message); }
  std::optional<std::filesystem::path> profile_folder() override {
    if (!has_profile) return std::nullopt;
    return dir.path();
  }
  MainPoster main_poster() override {
    return [this](std::move_only_function<void()> work) {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(work));
      cv_.notify_all();
      return true;
    };
  }
  void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override {
    timers.push_back(delay);
    timer_actions.push_back(std::move(fire));
  }
  base::Status set_clipboard_text(const std::string& text) override {
    if (clipboard_fails) return base::fail("no display");
    clipboard = text;
    return {};
  }
  bool agent_mode() override { return agent; }
  bool local_only() override { return local; }
  uint64_t now_secs() override { return clock; }

  // Waits for the next task a worker posted and runs it here, as the main loop would. The bound only keeps
  // a broken build from hanging; the result never depends on it.
  bool run_next_task(std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, bound, [&] { return !tasks_.empty(); })) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }

  // The last status message posted.
  base::json last_status() const {
    for (auto it = posted.rbegin(); it != posted.rend(); ++it)
      if (it->value("type", "") == "continuity") return *it;
    return nullptr;
  }
  std::string last_message() const {
    auto s = last_status();
    return s.is_object() ? s.value("message", "") : "";
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> tasks_;
};

}  // namespace quorvel::handoff::test
