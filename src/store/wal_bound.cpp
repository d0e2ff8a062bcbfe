#include "store/wal_bound.h"

#include <string>

#include "base/thread.h"

namespace quorvel::store {

namespace {

int wal_hook(void* self, sqlite3* db, const char* schema, int pages) {
  if (std::string_view(schema) != "main") return SQLITE_OK;
  return static_cast<WalBound*>(self)->after_commit(db, pages);
}

}  // namespace

base::Status WalBound::install(Connection& conn, int busy_timeout_ms) {
  busy_timeout_ms_ = busy_timeout_ms;
  auto size = conn.prepare("PRAGMA page_size");
  if (!size) return std::unexpected(size.error());
  auto row = size->step();
  if (!row) return std::unexpected(row.error());
  if (*row && size->column_int64(0) > 0) page_size_ = size->column_int64(0);
  if (auto limited = conn.exec("PRAGMA journal_size_limit = " + std::to_string(kWalSizeLimitBytes)); !limited) {
    return limited;
  }
  sqlite3_wal_hook(conn.raw(), wal_hook, this);

  const char* file = sqlite3_db_filename(conn.raw(), "main");
  if (!file || !*file) return {};
  auto opened = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!opened) return std::unexpected(opened.error().wrapped("opening the checkpointer's connection"));
  // A connection opens the log only once it has read the database: until then SQLite 3.40 answers its
  // checkpoints with success and copies nothing, and the log would grow up to the bound on every burst.
  if (auto read = opened->exec("SELECT count(*) FROM sqlite_master"); !read) {
    return std::unexpected(read.error().wrapped("reading through the checkpointer's connection"));
  }
  checkpointer_conn_ = std::move(*opened);
  checkpointer_ = base::spawn_named_thread("quorvel-db-ckpt", [this] { run_checkpointer(); });
  return {};
}

WalBound::~WalBound() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  idle_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
}

void WalBound::run_checkpointer() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return (wanted_ && !held_) || stopping_; });
    if (stopping_) return;
    // A burst of commits first: copying pages that its next commits rewrite again is work thrown away.
    const auto quiet_at = last_commit_ + quiet_;
    if (std::chrono::steady_clock::now() < quiet_at) {
      wake_.wait_until(lock, quiet_at, [&] { return stopping_; });
      continue;
    }
    wanted_ = false;
    running_ = true;
    lock.unlock();
    // Passive: copies what no reader still needs, never waits, and never blocks the writer.
    (void)sqlite3_wal_checkpoint_v2(checkpointer_conn_.raw(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
}

void WalBound::wait_for_checkpointer() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return (!wanted_ && !running_) || stopping_ || !checkpointer_.joinable(); });
}

void WalBound::hold_checkpointer() {
  if (!checkpointer_.joinable()) return;
  std::unique_lock lock(mutex_);
  held_ = true;
  // Its checkpoints are passive: they never wait for a reader or the writer, so this wait ends.
  idle_.wait(lock, [&] { return !running_ || stopping_; });
}

void WalBound::release_checkpointer(bool copied_all) {
  if (!checkpointer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    held_ = false;
    if (copied_all) wanted_ = false;
  }
  wake_.notify_one();
}

int WalBound::after_commit(sqlite3* db, int pages) {
  if (checkpointer_.joinable()) {
    std::lock_guard lock(mutex_);
    last_commit_ = std::chrono::steady_clock::now();
  }
  const int64_t bound_pages = bound_bytes_ / page_size_;
  if (pages >= bound_pages && pages >= retry_at_pages_) {
    // SQLite answers a checkpoint busy at once, without waiting, while another one runs; during a burst of
    // commits the checkpointer is nearly always running, and the log would pass its bound unchecked.
    hold_checkpointer();
    sqlite3_busy_timeout(db, kWalBoundWaitMs);
    // RESTART: everything copied back and no reader left in the log, so the next commit writes from the start.
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db, busy_timeout_ms_);
    release_checkpointer(rc == SQLITE_OK);
    // Busy: a reader of another connection is still in the log; try again once it has grown some more.
    retry_at_pages_ = rc == SQLITE_OK ? 0 : pages + static_cast<int>(bound_pages / 8);
    return SQLITE_OK;
  }
  if (pages < kWalCheckpointPages) return SQLITE_OK;
  if (!checkpointer_.joinable()) {
    (void)sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  {
    std::lock_guard lock(mutex_);
    wanted_ = true;
  }
  wake_.notify_one();
  return SQLITE_OK;
}

}  // namespace quorvel::store
