// Keeps the write-ahead log of the database thread's connection bounded. SQLite's own automatic checkpoint
// is passive: while other connections (another process on the same profile) keep reading, it cannot reach
// the end of the log, the log is never restarted and the file grows without limit. Past a bound this
// checkpoint waits briefly for those readers and truncates the file.
#pragma once

#include <cstdint>
#include <memory>

#include "store/sqlite.h"

namespace quorvel::store {

// SQLite's default automatic checkpoint: a passive one once the log holds this many pages.
inline constexpr int kWalPassiveCheckpointPages = 1000;
// Past this size the log is checkpointed and truncated.
inline constexpr int64_t kWalBoundBytes = 16 * 1024 * 1024;
// How long the bounding checkpoint waits for other connections' readers and writers.
inline constexpr int kWalBoundWaitMs = 250;
// The size the file is cut back to whenever the log restarts from its beginning.
inline constexpr int64_t kWalSizeLimitBytes = 4 * 1024 * 1024;

class WalBound {
 public:
  // Replaces the connection's automatic checkpoint; `busy_timeout_ms` is restored after each bounding
  // checkpoint. The WalBound must outlive the connection's use.
  base::Status install(Connection& conn, int busy_timeout_ms);

  // Called by SQLite after every commit with the number of pages now in the log.
  int after_commit(sqlite3* db, int pages);

 private:
  int64_t page_size_ = 4096;
  int busy_timeout_ms_ = 0;
  // After a bounding checkpoint that could not finish, the next try waits for the log to grow this far.
  int retry_at_pages_ = 0;
};

}  // namespace quorvel::store
