/*
 * Wraps SQLite connections and statements so that handles are released by destructors and failures
 * come back as results. Connection owns a heap-allocated ConnectionState, and each prepared
 * Statement points back to it to report errors. Failures after opening pass through
 * ConnectionState::fail, which records the primary code that last_failure_code returns and the
 * busy retry loop tests. Statements must not be stepped once their connection is gone.
 */
#include "store/sqlite.h"

#include <chrono>
#include <thread>
#include <unordered_map>

namespace quorvel::store {

namespace detail {
// Lives behind a unique_ptr so that its address, held by statements as `owner_`, stays the same
// when the Connection is moved.
struct ConnectionState {
  sqlite3* db = nullptr;
  int last_failure = SQLITE_OK;
  // Keyed by the full SQL text. Adding entries to an unordered_map does not move existing ones, so
  // pointers held by CachedStatement handles survive later insertions.
  std::unordered_map<std::string, Statement> cache;

  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT, 517, is recorded
  // as 5, SQLITE_BUSY. Call it before any other use of `db`, which could replace the message.
  base::Error fail(int rc) {
    last_failure = rc & 0xff;
    return sqlite_error(db, rc);
  }
  ~ConnectionState() {
    // Cached statements are finalized before the close. With sqlite3_close_v2, a statement still
    // held elsewhere delays the real close until it is finalized too.
    cache.clear();
    if (db) sqlite3_close_v2(db);
  }
};
}  // namespace detail

// A null `db` is accepted; the text then comes from `rc` alone.
base::Error sqlite_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  // sqlite3_errmsg describes the latest call on the connection; when that call succeeded the code's own
  // text is the better description.
  if (!msg || (db && sqlite3_errcode(db) == SQLITE_OK)) msg = sqlite3_errstr(rc);
  return base::Error(msg);
}

// The source is left with a null handle, so only one of the two objects finalizes the statement.
Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), owner_(o.owner_), bind_error_(o.bind_error_) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    owner_ = o.owner_;
    bind_error_ = o.bind_error_;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

namespace {
// Keeps the first failure of a chain of binds; later results, good or bad, do not replace it.
void note(int& slot, int rc) {
  if (rc != SQLITE_OK && slot == SQLITE_OK) slot = rc;
}
}  // namespace

Statement& Statement::bind(int index, int64_t value) {
  note(bind_error_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, double value) {
  note(bind_error_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer need not
  // live until step(). The length is explicit, so no terminator is needed.
  note(bind_error_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
  note(bind_error_, sqlite3_bind_null(stmt_, index));
  return *this;
}

base::Result<bool> Statement::step() {
  // A failed bind keeps the statement from running at all, and every further step() fails the same
  // way until reset().
  if (bind_error_ != SQLITE_OK) return std::unexpected(owner_->fail(bind_error_));
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(owner_->fail(rc));
}

base::Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::column_text(int col) const {
  // The text call comes first because it may convert the value; the byte count then refers to the
  // UTF-8 form. NULL reads as an empty string, and column_is_null tells the two apart.
  const auto* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}
bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

void Statement::reset() {
  // sqlite3_reset repeats the code of the last failed step, which step() has already reported, so
  // it is ignored. It also leaves bindings in place, hence the separate clearing call.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
}

// These are defaulted here rather than in the header because unique_ptr needs the complete
// ConnectionState to delete it.
Connection::Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

base::Result<Connection> Connection::open(const std::string& path, int flags) {
  Connection c;
  c.state_ = std::make_unique<detail::ConnectionState>();
  int rc = sqlite3_open_v2(path.c_str(), &c.state_->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually supplies a handle even when opening fails. The message is read from it before
    // `c` goes out of scope and closes it.
    base::Error e = sqlite_error(c.state_->db, rc);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(c.state_->db, 1);
  return c;
}

base::Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(state_->fail(rc));
  return {};
}

base::Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` need not be terminated. Only the first statement is compiled;
  // anything after it is ignored.
  int rc = sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return std::unexpected(state_->fail(rc));
  }
  return Statement(stmt, state_.get());
}

// Handles for the same SQL share one Statement, so only one may be in use at a time: a second call
// resets it under the first. A failed prepare leaves nothing in the cache.
base::Result<CachedStatement> Connection::cached(std::string_view sql) {
  auto it = state_->cache.find(std::string(sql));
  if (it == state_->cache.end()) {
    auto made = prepare(sql);
    if (!made) return std::unexpected(made.error());
    it = state_->cache.emplace(std::string(sql), std::move(*made)).first;
  }
  it->second.reset();
  return CachedStatement(&it->second);
}

base::Status run_waiting_while_busy(Connection& conn, std::string_view sql, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    auto stmt = conn.prepare(sql);
    base::Status ran = stmt ? stmt->run() : base::Status(std::unexpected(stmt.error()));
    // The deadline is checked after an attempt, so a `wait_ms` of 0 still tries once. Preparing is
    // part of each round because it can itself fail as busy.
    if (ran || conn.last_failure_code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return ran;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void configure_sqlite_for_process() { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

// SQLite leaves autocommit mode while a transaction is open. with_transaction asks this because
// some errors roll back by themselves, and a needless ROLLBACK would fail and overwrite the
// recorded failure code.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }
int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }
// Success does not clear the code, so it is meaningful only straight after a failure.
int Connection::last_failure_code() const { return state_ ? state_->last_failure : SQLITE_OK; }
void Connection::set_busy_timeout(int ms) { sqlite3_busy_timeout(state_->db, ms); }
sqlite3* Connection::raw() const { return state_ ? state_->db : nullptr; }
Connection::operator bool() const { return state_ && state_->db; }

}  // namespace quorvel::store
