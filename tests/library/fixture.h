// Shared by the library tests: a real profile database on its own thread, a main loop the test pumps by
// hand, and a LibraryHost whose clocks, settings and tab table the test sets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "library/library_host.h"
#include "store/db_thread.h"
#include "store/open.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
struct BrowserContext {};
}  // namespace quorvel::shell

namespace quorvel::library::test {

// Tasks from the database thread wait here until the test runs them on its own thread.
class PumpLoop : public store::MainThreadPoster {
 public:
  void post(store::MainTask task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_all();
  }
  // Runs one task; false when none came within the bound.
  bool run_one(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, bound, [this] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task(std::ref(context_));
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<store::MainTask> tasks_;
  shell::BrowserContext context_;
};

class FakeHost : public LibraryHost {
 public:
  void post_to_chrome(const base::json& message) override { sent.push_back(message); }
  const store::ProfileStore* store() override { return db; }
  bool setting_enabled(std::string_view key) override {
    auto it = settings.find(std::string(key));
    return it == settings.end() ? true : it->second;
  }
  std::optional<TabFacts> tab(TabId id) override {
    auto it = tabs.find(id);
    if (it == tabs.end()) return std::nullopt;
    return it->second;
  }
  bool has_active_tab() override { return active_tab; }
  std::optional<std::string> active_tab_url() override { return active_url; }
  std::optional<std::string> active_tab_title() override { return active_title; }
  void focus_active_tab() override { ++focus_calls; }
  void choose_export_file(std::move_only_function<void(std::optional<std::filesystem::path>)> done) override {
    export_dialogs.push_back(std::move(done));
  }
  void clear_all_browsing_data(std::move_only_function<void(base::Status)> done) override {
    site_data_clears.push_back(std::move(done));
  }
  void clear_website_data() override { ++website_data_clears; }
  void forget_recent_titles() override { ++recent_title_clears; }
  void forget_site_rules_and_corrections() override { ++site_rule_forgets; }
  std::vector<TabCandidate> tab_candidates() override { return strip; }
  int64_t now_ms() override { return wall_ms; }
  int64_t monotonic_ms() override { return mono_ms; }

  std::vector<base::json> sent;
  const store::ProfileStore* db = nullptr;
  std::map<std::string, bool> settings;
  std::map<TabId, TabFacts> tabs;
  bool active_tab = true;
  std::optional<std::string> active_url;
  std::optional<std::string> active_title;
  int focus_calls = 0;
  std::vector<std::move_only_function<void(std::optional<std::filesystem::path>)>> export_dialogs;
  std::vector<std::move_only_function<void(base::Status)>> site_data_clears;
  int website_data_clears = 0;
  int recent_title_clears = 0;
  int site_rule_forgets = 0;
  std::vector<TabCandidate> strip;
  int64_t wall_ms = 1'700'000'000'000;
  int64_t mono_ms = 1'000'000;
};

// A migrated profile.sqlite in a temporary folder with its database thread.
class Profile {
 public:
  Profile() : loop(std::make_shared<PumpLoop>()) {
    auto conn = store::open_and_migrate(dir.path() / "profile.sqlite");
    EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().to_string());
    db = store::start_db_thread(std::move(*conn), loop);
  }
  ~Profile() { store::shutdown_profile_store(db); }

  // Runs `op` on the database thread and returns its result once the reply has been pumped.
  template <typename Op, typename R = std::invoke_result_t<Op&, store::Connection&>>
  R reply_of(Op op) {
    auto out = std::make_shared<std::optional<R>>();
    store::submit_db_query(db, std::move(op), [out](shell::BrowserContext&, R r) { *out = std::move(r); });
    while (!out->has_value()) loop->run_one();
    return std::move(out->value());
  }
  // Runs `op` on the database thread and returns its result once the reply has been pumped and the thread
  // has taken what `op` wrote into the command bar's candidates: it does so after the job, so after the
  // reply was posted, and before it starts the next job, whose reply this waits for too.
  template <typename Op, typename R = std::invoke_result_t<Op&, store::Connection&>>
  R query(Op op) {
    R out = reply_of(std::move(op));
    (void)reply_of([](store::Connection&) { return true; });
    return out;
  }
  int64_t count(const std::string& sql) {
    return query([sql](store::Connection& c) -> int64_t {
      auto stmt = c.prepare(sql);
      if (!stmt || !stmt->step().value_or(false)) return -1;
      return stmt->column_int64(0);
    });
  }
  std::string text(const std::string& sql) {
    return query([sql](store::Connection& c) -> std::string {
      auto stmt = c.prepare(sql);
      if (!stmt || !stmt->step().value_or(false)) return "<none>";
      return stmt->column_text(0);
    });
  }
  // Runs every reply of the jobs submitted so far, on both connections, and of the jobs those replies
  // submit in turn. Keystroke jobs run on the read connection, which the job queue does not wait for.
  void settle() {
    for (int round = 0; round < 3; ++round) {
      (void)count("SELECT 1");
      drain_reads();
    }
  }
  // Pumps the loop until a read queued now has answered; the read queue runs in order, so every read
  // queued before it has answered too.
  void drain_reads() {
    auto done = std::make_shared<bool>(false);
    store::submit_db_read(db, [poster = db.poster, done](store::Connection&) {
      poster->post([done](store::ContextRef) { *done = true; });
    });
    while (!*done) loop->run_one();
  }

  quorvel::test::TempDir dir;
  std::shared_ptr<PumpLoop> loop;
  store::ProfileStore db;
};

}  // namespace quorvel::library::test
