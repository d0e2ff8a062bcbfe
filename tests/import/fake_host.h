// An ImportHost for tests: tasks wait in a queue until pump() runs them, threads run at once on the calling
// thread (or on a real thread when asked), and the import steps run against a real profile database.
#pragma once

#include <deque>
#include <mutex>
#include <thread>

#include "import/import_host.h"
#include "import/store_steps.h"
#include "store/open.h"

namespace quorvel::import::test {

// The submit calls do their database work before they return and queue only the reply, so a reply
// runs when pump() or pump_one() reaches it and not inside the call. The mutex covers the task
// queue alone; the other fields have no lock.
class FakeHost : public ImportHost {
 public:
  // If the store cannot be opened, conn stays as it was constructed and nothing is reported here.
  explicit FakeHost(const std::filesystem::path& db_path) {
    auto c = store::open_and_migrate(db_path);
    if (c) conn = std::move(*c);
  }
  // Destroying a joinable std::thread ends the program, so threads that pump() has not joined are
  // joined here. Tasks still queued are dropped without running.
  ~FakeHost() override {
    for (auto& t : threads) t.join();
  }

  std::vector<base::ordered_json> sent;
  std::vector<std::string> thread_names;
  store::Connection conn;
  bool database = true;
  bool inline_threads = true;
  bool fail_thread_start = false;
  int fail_history_chunk = 0;  // 1-based chunk whose write fails
  // Both import steps then return false, and their reply is not called.
  bool drop_steps = false;
  bool drop_rollback = false;
  // Raised before the comparison with fail_history_chunk, so the first chunk is 1 and a setting of
  // 0 matches none.
  int history_chunks = 0;
  std::vector<std::string> handed_urls;  // every history step's addresses, in the order handed over
  int refreshes = 0;
  int64_t now = 1'751'500'800'000;  // 3 Jul 2025 00:00 UTC
  SearchRoots roots;
  std::optional<std::filesystem::path> chosen_file, chosen_folder;

  void post_to_chrome(const base::ordered_json& m) override { sent.push_back(m); }
  void post_task(MainThreadTask task) override {
    std::lock_guard lock(mu);
    tasks.push_back(std::move(task));
  }
  base::Status start_thread(std::string name, std::move_only_function<void()> body) override {
    // Refused before the name is recorded, so thread_names lists only threads that were started.
    if (fail_thread_start) return base::fail("no threads today");
    thread_names.push_back(name);
    // Run inline, the body has finished by the time start_thread returns.
    if (inline_threads) body();
    else threads.emplace_back(std::move(body));
    return {};
  }
  int64_t now_ms() override { return now; }
  SearchRoots search_roots() override { return roots; }
  bool database_available() override { return database; }
  bool submit_bookmark_step(std::string batch, std::string title, std::vector<store::ImportedBookmark> nodes,
                            StepReply reply) override {
    if (drop_steps) return false;
    auto r = store::merge_imported_bookmarks(conn, batch, title, nodes);
    post_task([reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
    return true;
  }
  bool submit_history_step(std::string batch, std::vector<store::ImportedVisit> visits, StepReply reply) override {
    if (drop_steps) return false;
    ++history_chunks;
    // Recorded before the write, so the addresses of a failing chunk are listed too.
    for (const auto& v : visits) handed_urls.push_back(v.url);
    base::Result<store::ImportCounts> r = history_chunks == fail_history_chunk
                                              ? base::Result<store::ImportCounts>(base::fail("disk on fire"))
                                              : store::import_visits(conn, batch, visits, history_address);
    post_task([reply = std::move(reply), r = std::move(r)]() mutable { reply(std::move(r)); });
    return true;
  }
  bool submit_rollback(std::string batch, MainThreadTask done) override {
    if (drop_rollback) return false;
    // The rows are deleted now; what waits in the queue is the finishing step, which is handed
    // done.
    auto r = store::delete_import_batch(conn, batch);
    post_task([r = std::move(r), done = std::move(done)]() mutable {
      store::finish_import_undo(r, std::move(done));
    });
    return true;
  }
  void refresh_bookmark_tree() override { ++refreshes; }
  void choose_bookmark_file(PathReply done) override { done(chosen_file); }
  void choose_safari_folder(std::optional<std::filesystem::path>, PathReply done) override { done(chosen_folder); }

  // Runs queued tasks (and those they queue) until none is left.
  void pump() {
    // Joined first, so that what the threads post is in the queue before it is drained. A thread
    // started by a task during the drain waits for the next pump() or the destructor.
    for (auto& t : threads) t.join();
    threads.clear();
    for (;;) {
      MainThreadTask t;
      {
        std::lock_guard lock(mu);
        if (tasks.empty()) return;
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      // Runs with the mutex released, since a task may post another and std::mutex cannot be
      // locked twice by one thread.
      t();
    }
  }
  // Joins no threads and runs one task at most, so a test can look at the state between two steps.
  bool pump_one() {
    MainThreadTask t;
    {
      std::lock_guard lock(mu);
      if (tasks.empty()) return false;
      t = std::move(tasks.front());
      tasks.pop_front();
    }
    t();
    return true;
  }
  std::size_t queued() {
    std::lock_guard lock(mu);
    return tasks.size();
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(m["type"].get<std::string>());
    return out;
  }

 private:
  std::mutex mu;
  std::deque<MainThreadTask> tasks;
  std::vector<std::thread> threads;
};

}  // namespace quorvel::import::test
