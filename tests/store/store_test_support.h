// Shared by the store tests: a plain main loop on a test thread standing in for the shell's, and helpers to
// open real database files in a temporary folder.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/channel.h"
#include "store/db_thread.h"
#include "store/open.h"
#include "store/sqlite.h"
#include "test_support/temp_dir.h"

// The shell's per-instance state, reduced to what the tests look at.
namespace quorvel::shell {
struct BrowserContext {
  std::string instance = "test";
};
}  // namespace quorvel::shell

namespace quorvel::store::test {

// A main loop on its own thread: runs posted tasks in order until it is stopped.
class TestLoop : public MainThreadPoster {
 public:
  TestLoop() {
    auto [tx, rx] = base::make_channel<MainTask>();
    tx_ = std::move(tx);
    thread_ = std::thread([rx = std::move(rx), this]() mutable {
      while (auto task = rx.recv()) {
        if (!*task) break;
        (*task)(std::ref(context_));
      }
    });
  }
  ~TestLoop() override { stop(); }
  void post(MainTask task) override { tx_.send(std::move(task)); }
  void stop() {
    if (thread_.joinable()) {
      tx_.send(MainTask());
      thread_.join();
    }
  }

 private:
  base::Sender<MainTask> tx_;
  std::thread thread_;
  shell::BrowserContext context_;
};

// Runs `op(conn)` on the store's database thread and waits for its result on the test loop.
template <typename Op>
auto run_on_db(const ProfileStore& store, Op op) {
  using R = decltype(op(std::declval<Connection&>()));
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  submit_db_query(store, std::move(op), [promise](shell::BrowserContext&, R result) { promise->set_value(std::move(result)); });
  return future.get();
}

// A connection opened and migrated to the current schema.
inline Connection open_db(const std::filesystem::path& path) {
  auto conn = open_and_migrate(path);
  EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().to_string());
  return std::move(*conn);
}

inline int64_t query_int(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return stmt->column_int64(0);
}

inline std::string query_text(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  return stmt->column_text(0);
}

inline void exec_ok(Connection& conn, const std::string& sql) {
  auto ran = conn.exec(sql);
  ASSERT_TRUE(ran.has_value()) << sql << ": " << (ran ? "" : ran.error().to_string());
}

inline unsigned file_mode(const std::filesystem::path& p) {
  return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
}

}  // namespace quorvel::store::test
