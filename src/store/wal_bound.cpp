#include "store/wal_bound.h"

#include <cstdio>
#include <string>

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
  return {};
}

int WalBound::after_commit(sqlite3* db, int pages) {
  const int64_t bound_pages = kWalBoundBytes / page_size_;
  if (pages >= bound_pages && pages >= retry_at_pages_) {
    sqlite3_busy_timeout(db, kWalBoundWaitMs);
    int log_pages = 0, done = 0;
    const int rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, &log_pages, &done);
    sqlite3_busy_timeout(db, busy_timeout_ms_);
    // Busy: a reader of another connection is still in the log; try again once it has grown some more.
    retry_at_pages_ = rc == SQLITE_OK ? 0 : pages + kWalPassiveCheckpointPages;
    return SQLITE_OK;
  }
  if (pages >= kWalPassiveCheckpointPages) {
    (void)sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

}  // namespace quorvel::store
