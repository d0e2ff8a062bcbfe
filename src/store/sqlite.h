// A thin RAII layer over the SQLite C interface: one connection, prepared statements with bound parameters
// (SQL is never built from values), a per-connection statement cache and the write-transaction helper
// every multi-statement change uses. Errors carry SQLite's own message; the primary result code of the
// latest failure is kept on the connection so callers can tell a damaged file from other failures.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace quorvel::store {

namespace detail {
struct ConnectionState;
}

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in "?1". A failing bind is reported by the next step().
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, nullptr);
  }

  // True when a row is ready, false when the statement has finished.
  base::Result<bool> step();
  // Steps until the statement has finished.
  base::Status run();

  int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  bool column_is_null(int col) const;
  int column_type(int col) const;

  // Ready to run again, with every parameter cleared.
  void reset();

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, detail::ConnectionState* owner) : stmt_(stmt), owner_(owner) {}
  sqlite3_stmt* stmt_ = nullptr;
  detail::ConnectionState* owner_ = nullptr;
  int bind_error_ = SQLITE_OK;
};

// A statement from the connection's cache, reset when the handle goes out of scope so that no read stays
// open by accident.
class CachedStatement {
 public:
  explicit CachedStatement(Statement* s) : stmt_(s) {}
  CachedStatement(CachedStatement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement() {
    if (stmt_) stmt_->reset();
  }
  Statement* operator->() const { return stmt_; }
  Statement& operator*() const { return *stmt_; }

 private:
  Statement* stmt_;
};

class Connection {
 public:
  Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // sqlite3_open_v2 with `flags`; the error is SQLite's message.
  static base::Result<Connection> open(const std::string& path, int flags);

  // Runs a batch of statements (no parameters).
  base::Status exec(std::string_view sql);
  base::Result<Statement> prepare(std::string_view sql);
  // A statement kept for the life of the connection, reset and cleared before it is handed out.
  base::Result<CachedStatement> cached(std::string_view sql);

  bool in_transaction() const;
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  // The primary result code of the latest failure reported through this connection (SQLITE_OK when none).
  int last_failure_code() const;
  void set_busy_timeout(int ms);

  sqlite3* raw() const;
  explicit operator bool() const;

 private:
  std::unique_ptr<detail::ConnectionState> state_;
};

// Sets SQLite's process-wide options; called at the start of the process, before any thread uses SQLite
// (they can be changed only then; later calls change nothing). Its memory accounting takes a global lock
// around every allocation, and the system's build, which has no per-connection allocator, allocates for
// nearly every value a statement binds or reads: the accounting is turned off. Nothing here reads SQLite's
// memory figures or sets a heap limit, which would need it.
void configure_sqlite_for_process();

// Prepares and runs `sql` (one statement), trying again for up to `wait_ms` while it fails as busy. For the
// few statements SQLite does not wait for itself: switching a file into WAL mode needs a lock that the busy
// timeout does not cover, so a second process opening a new file at the same moment would fail at once.
base::Status run_waiting_while_busy(Connection& conn, std::string_view sql, int wait_ms);

// Error of the latest failure on `db` with result code `rc`.
base::Error sqlite_error(sqlite3* db, int rc);

// Runs `body` between "BEGIN IMMEDIATE" and "COMMIT". A failing body or a failing COMMIT rolls back and is
// the result; a COMMIT that fails never counts as done.
//
// IMMEDIATE takes the write lock at the start, waiting out another process's writer with the busy timeout.
// A deferred transaction that reads first and then writes would instead fail at once with "database is
// locked" when another connection committed in between, since SQLite cannot wait for a lock upgrade
// without risking a deadlock.
template <typename F>
auto with_transaction(Connection& conn, F&& body) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) return R(std::unexpected(begun.error()));
  R result = body();
  if (!result) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return result;
  }
  if (auto committed = conn.exec("COMMIT"); !committed) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return R(std::unexpected(committed.error()));
  }
  return result;
}

}  // namespace quorvel::store
