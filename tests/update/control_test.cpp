/*
 * Tests the update controller's scheduling and state changes without real time, threads or
 * downloads. A command or a fired timer makes the controller queue a worker in FakeHost; drain
 * runs that worker and then the results it posted to the main queue, after which the new state and
 * the next timer can be checked. Fixture supplies the check and install work, whose outcomes a
 * test sets beforehand. Nothing queued runs until drain is called, so a test can look at the
 * states in between, such as checking and installing.
 */
#include "update/update_control.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "test_support/temp_dir.h"

namespace quorvel::update {
namespace {

using std::chrono::milliseconds;

// The browser around the controller: a settable clock, the armed timers, the posted statuses, the workers
// (run when the test says) and the main-thread queue they post to.
class FakeHost final : public UpdateHost {
 public:
  bool auto_on = true, local = false;
  // In milliseconds. The clock moves just when a test changes now, and a checked of 0 stands for
  // no check so far.
  int64_t checked = 0, now = 1'000'000'000'000;
  int saves = 0;
  bool quit = false;
  // When set, start_worker refuses with this text and queues nothing.
  std::optional<std::string> refuse_threads;
  struct Timer {
    milliseconds delay;
    std::function<void()> action;
  };
  // Kept in the order they were armed and not removed when fired or replaced, so a test can still
  // fire an outdated one by its index.
  std::vector<Timer> timers;
  std::vector<base::json> statuses;
  std::deque<std::function<void()>> workers, main_queue;

  bool auto_update() const override { return auto_on; }
  bool local_only() const override { return local; }
  int64_t checked_ms() const override { return checked; }
  void record_check_start(int64_t ms) override {
    checked = ms;
    ++saves;
  }
  int64_t now_ms() const override { return now; }
  void arm_timer(milliseconds delay, std::function<void()> action) override { timers.push_back({delay, std::move(action)}); }
  void post_status(base::json message) override { statuses.push_back(std::move(message)); }
  MainPoster main_poster() override {
    // Holds a plain pointer to this host, so the host must outlive the posted work. Returning true
    // reports the work as accepted.
    return [this](std::function<void()> work) {
      main_queue.push_back(std::move(work));
      return true;
    };
  }
  Outcome<void> start_worker(std::function<void()> body) override {
    if (refuse_threads) return std::unexpected(*refuse_threads);
    workers.push_back(std::move(body));
    return {};
  }
  void request_quit() override { quit = true; }

  // Runs every worker, then everything they posted.
  void drain() {
    // Work on the main queue may start another worker, so both queues are checked again until
    // neither has anything left.
    while (!workers.empty() || !main_queue.empty()) {
      while (!workers.empty()) {
        // Moved out and popped before the call, because the call may add to the same queue.
        auto w = std::move(workers.front());
        workers.pop_front();
        w();
      }
      while (!main_queue.empty()) {
        auto m = std::move(main_queue.front());
        main_queue.pop_front();
        m();
      }
    }
  }
  std::string last_state() const { return statuses.empty() ? "" : statuses.back()["state"].get<std::string>(); }
};

struct Fixture {
  // Declared before c, so the controller reference is released before the host it was created with
  // is destroyed.
  FakeHost host;
  std::vector<bool> checks;  // the manual flag of every check that ran
  UpdateOutcome next = UpToDate{};
  std::filesystem::path folder;
  // Left empty, the install succeeds; a test sets it to make the install fail.
  std::optional<Outcome<void>> install_result;
  std::shared_ptr<UpdateController> c;

  explicit Fixture(bool supported = true) {
    UpdateWorkers w;
    // The workers capture this and read the fields when they run, so a test may still change next
    // after the check has been requested, as long as drain has not run.
    w.check = [this](bool manual) {
      checks.push_back(manual);
      return CheckResult{folder, next};
    };
    w.install = [this](const Ready&) { return install_result.value_or(Outcome<void>{}); };
    c = UpdateController::create(host, std::move(w), supported, "0.2.36");
  }
};

// The delay is what remains of 86,400,000 ms since the last check, held between 60,000 and
// 86,400,000. An hour ago leaves 86,400,000 - 3,600,000 = 82,800,000; 86,370 s ago leaves 30 s,
// raised to 60.
TEST(UpdateSchedule, DelayIsADayAfterTheLastCheckButAtLeastAMinute) {
  const int64_t now = 1'700'000'000'000;
  struct Case {
    const char* name;
    int64_t checked;
    int64_t delay_ms;
  } cases[] = {
      {"never checked", 0, 60'000},
      {"86,370 s ago", now - 86'370'000, 60'000},
      {"86,340 s ago: exactly a minute left", now - 86'340'000, 60'000},
      {"86,339.999 s ago", now - 86'339'999, 60'001},
      {"an hour ago", now - 3'600'000, 82'800'000},
      {"in the future", now + 5'000'000, 86'400'000},
      {"the farthest past", INT64_MIN, 60'000},
      {"the farthest future", INT64_MAX, 86'400'000},
  };
  for (const auto& c : cases) EXPECT_EQ(check_delay(now, c.checked).count(), c.delay_ms) << c.name;
}

TEST(UpdateSchedule, StatusMessageKeysAndValues) {
  Fixture f;
  f.host.checked = 1234;
  f.c->post_status();
  // Compares the whole serialized message, so an added, missing or renamed key fails here too.
  EXPECT_EQ(f.host.statuses.back().dump(),
            R"({"auto":true,"available":null,"checked_ms":1234,"local_only":false,"message":null,"state":"idle","supported":true,"type":"update.status","version":"0.2.36"})");
  f.c->set_state(Ready{"0.2.37", "/x/archive", "c2ln"});
  f.c->post_status();
  EXPECT_EQ(f.host.statuses.back()["available"], "0.2.37");
  // The version is shown to the page, but the archive path and the last field of Ready must stay
  // out of the message.
  EXPECT_FALSE(f.host.statuses.back().dump().contains("c2ln"));
  EXPECT_FALSE(f.host.statuses.back().dump().contains("archive"));
  f.c->set_state(Failed{"it broke"});
  f.c->post_status();
  EXPECT_EQ(f.host.statuses.back()["message"], "it broke");
  EXPECT_TRUE(f.host.statuses.back()["available"].is_null());
}

TEST(UpdateSchedule, TimerChecksAutomaticallyAndRearmsFromTheCheckStart) {
  Fixture f;
  f.c->schedule_check();
  ASSERT_EQ(f.host.timers.size(), 1u);
  EXPECT_EQ(f.host.timers[0].delay, milliseconds(60'000));
  // Firing the timer records the start time and queues the worker; the check itself waits for
  // drain.
  f.host.timers[0].action();
  EXPECT_EQ(f.host.last_state(), "checking");
  EXPECT_EQ(f.host.checked, f.host.now);
  EXPECT_EQ(f.host.saves, 1);
  f.host.now += 5'000;  // the check took five seconds
  f.host.drain();
  EXPECT_EQ(f.checks, std::vector<bool>{false});
  EXPECT_EQ(f.host.last_state(), "up_to_date");
  ASSERT_EQ(f.host.timers.size(), 2u);
  // The day counts from the recorded start, so with five seconds gone the next delay is 86,400,000
  // - 5,000 = 86,395,000 ms.
  EXPECT_EQ(f.host.timers[1].delay, milliseconds(86'400'000 - 5'000));
}

TEST(UpdateSchedule, StaleAndSwitchedOffTimersDoNothing) {
  Fixture f;
  f.c->schedule_check();
  f.c->schedule_check();  // a settings change re-armed it
  ASSERT_EQ(f.host.timers.size(), 2u);
  // An armed timer is not withdrawn; its action must notice that a later schedule_check has
  // replaced it.
  f.host.timers[0].action();  // stale
  EXPECT_TRUE(f.host.workers.empty());
  f.host.auto_on = false;
  f.host.timers[1].action();  // current, but automatic checks were turned off since
  EXPECT_TRUE(f.host.workers.empty());
  f.c->schedule_check();
  EXPECT_EQ(f.host.timers.size(), 2u) << "no timer while automatic checks are off";
  f.host.auto_on = true;
  f.host.local = true;
  f.c->schedule_check();
  EXPECT_EQ(f.host.timers.size(), 2u) << "no timer while Local only is on";
  // One step for each of the four schedule_check calls, including the two that armed nothing, so
  // switching checks off also outdates timers armed earlier.
  EXPECT_EQ(f.c->timer_generation(), 4u);
  EXPECT_TRUE(f.host.statuses.empty());
}

TEST(UpdateSchedule, LocalOnlyFailsAtOnceWithoutAWorker) {
  Fixture f;
  f.host.local = true;
  // A check asked for by hand is refused as well: Local only stops more than the automatic timer.
  f.c->handle_command({{"cmd", "update.check"}});
  EXPECT_TRUE(f.host.workers.empty());
  EXPECT_EQ(f.host.last_state(), "failed");
  EXPECT_EQ(f.host.statuses.back()["message"], "Local only is on: nothing leaves this computer");
  EXPECT_EQ(f.host.checked, 0) << "the time of the last check stays";
}

TEST(UpdateSchedule, OneWorkerAtATime) {
  Fixture f;
  f.c->handle_command({{"cmd", "update.check"}});
  f.c->handle_command({{"cmd", "update.check"}});
  EXPECT_EQ(f.host.workers.size(), 1u);
  EXPECT_EQ(f.host.statuses.size(), 2u) << "the second check only repeats the status";
  EXPECT_EQ(f.host.statuses[1]["state"], "checking");
  f.next = Ready{"0.2.37", "/d/Quorvel-0.2.37.app.tar.gz", "sig"};
  f.host.drain();
  // One entry although two checks were requested, and true because it came from a command, not
  // from the timer.
  EXPECT_EQ(f.checks, std::vector<bool>{true});
  EXPECT_EQ(f.host.last_state(), "ready");
  EXPECT_EQ(f.host.timers.size(), 1u) << "a finished check arms the next automatic one";

  f.c->handle_command({{"cmd", "update.install"}});
  EXPECT_EQ(f.host.last_state(), "installing");
  f.c->handle_command({{"cmd", "update.check"}});
  // The check worker has been drained, so the one left in the queue is the install.
  EXPECT_EQ(f.host.workers.size(), 1u) << "no check while installing";
  // A check outcome that arrives while installing leaves the state alone.
  f.c->finish_check({}, Failed{"late"});
  EXPECT_EQ(f.host.last_state(), "installing");
  f.host.drain();
  // install_result is unset, so the install succeeds, and success asks the browser to quit.
  EXPECT_TRUE(f.host.quit);
}

TEST(UpdateSchedule, CommandsAndTransitions) {
  Fixture f;
  // An install without a Ready state starts nothing but still answers with the current status.
  f.c->handle_command({{"cmd", "update.install"}});  // not ready
  EXPECT_TRUE(f.host.workers.empty());
  EXPECT_EQ(f.host.last_state(), "idle");
  std::size_t posted = f.host.statuses.size();
  // An unknown command, one that is not a string and a missing one are ignored without even a
  // status message.
  for (auto ignored : {base::json{{"cmd", "update.other"}}, base::json{{"cmd", 5}}, base::json::object()})
    f.c->handle_command(ignored);
  EXPECT_EQ(f.host.statuses.size(), posted);

  f.next = Failed{"the download answered 404 Not Found"};
  f.c->handle_command({{"cmd", "update.check"}});
  f.host.drain();
  EXPECT_EQ(f.host.statuses.back()["message"], "the download answered 404 Not Found");

  // Sets Ready directly, which skips the check that would normally lead to it.
  f.c->set_state(Ready{"0.2.37", "/a", "s"});
  f.install_result = std::unexpected(std::string("the update could not be unpacked"));
  f.c->handle_command({{"cmd", "update.install"}});
  f.host.drain();
  // A failed install keeps the browser running and reports the error text in the status.
  EXPECT_FALSE(f.host.quit);
  EXPECT_EQ(f.host.statuses.back()["message"], "the update could not be unpacked");
}

TEST(UpdateSchedule, UpToDateClearsTheDownloadFolder) {
  test::TempDir dir;
  Fixture f;
  f.folder = dir.path() / "updates";
  // The subfolder makes the folder non-empty, so clearing it has to be recursive.
  std::filesystem::create_directories(f.folder / "sub");
  f.c->handle_command({{"cmd", "update.check"}});
  f.host.drain();
  EXPECT_FALSE(std::filesystem::exists(f.folder));
  // A failed check leaves it.
  std::filesystem::create_directories(f.folder);
  f.next = Failed{"x"};
  f.c->handle_command({{"cmd", "update.check"}});
  f.host.drain();
  EXPECT_TRUE(std::filesystem::exists(f.folder));
}

TEST(UpdateSchedule, AWorkerThatCannotStartEndsInFailed) {
  Fixture f;
  f.host.refuse_threads = "Resource temporarily unavailable";
  f.c->handle_command({{"cmd", "update.check"}});
  EXPECT_EQ(f.host.statuses.back()["message"], "could not start the update check: Resource temporarily unavailable");
  // This attempt is refused too. Had the first left the state at checking, it would merely repeat
  // that state.
  f.c->handle_command({{"cmd", "update.check"}});
  EXPECT_EQ(f.host.last_state(), "failed") << "not left in checking: a later check may start";
}

TEST(UpdateSchedule, AnInstallationThatCannotUpdateItselfStartsNothing) {
  Fixture f(false);
  f.c->schedule_check();
  f.c->handle_command({{"cmd", "update.check"}});
  EXPECT_TRUE(f.host.timers.empty());
  EXPECT_TRUE(f.host.workers.empty());
  // The command is still answered with a status, which tells the page that updating is not
  // supported here.
  EXPECT_EQ(f.host.statuses.back()["supported"], false);
}

}  // namespace
}  // namespace quorvel::update
