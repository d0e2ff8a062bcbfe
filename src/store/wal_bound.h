// Keeps the write-ahead log of the database thread's connection in check, in place of SQLite's automatic
// checkpoint (a passive one inside every commit once the log holds 1000 pages):
//  - a checkpoint copies the log's pages back into the file and syncs both. During a burst of writes (an
//    import dirties a few thousand index pages per chunk) doing that inside every commit costs more than
//    the writes themselves, so a checkpointer thread with a connection of its own does it beside the
//    writer, which goes on appending to the log meanwhile. It waits for the writer to pause first: while
//    commits keep coming (an import's chunks) each one rewrites pages the last one wrote, and copying them
//    in between is work thrown away;
//  - a checkpoint cannot reach the end of the log while writes keep coming or another connection (another
//    process on the same profile) keeps reading, and the log would then grow without limit. Past a bound
//    the writer itself checkpoints after its commit, waiting briefly for those readers, so that the log
//    starts over from the beginning of its file. The file is kept at up to that size (cutting it shorter
//    only to grow it again costs the file system more than the writes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "store/sqlite.h"

namespace quorvel::store {

// The checkpointer is woken once the log holds this many pages (SQLite's own automatic threshold).
inline constexpr int kWalCheckpointPages = 1000;
// It copies once the writer has committed nothing for this long (an import queues its next chunk within
// a few milliseconds of the last one's answer).
inline constexpr std::chrono::milliseconds kWalQuietBeforeCheckpoint{100};
// Past this size the log is checkpointed by the writer after the commit that passed it, and starts over.
inline constexpr int64_t kWalBoundBytes = 128 * 1024 * 1024;
// How long that checkpoint waits for other connections' readers and writers.
inline constexpr int kWalBoundWaitMs = 250;
// The size the file is cut back to whenever the log starts over.
inline constexpr int64_t kWalSizeLimitBytes = kWalBoundBytes;

class WalBound {
 public:
  explicit WalBound(int64_t bound_bytes = kWalBoundBytes, std::chrono::milliseconds quiet = kWalQuietBeforeCheckpoint)
      : bound_bytes_(bound_bytes), quiet_(quiet) {}
  WalBound(const WalBound&) = delete;
  WalBound& operator=(const WalBound&) = delete;
  // Stops and joins the checkpointer.
  ~WalBound();

  // Replaces the connection's automatic checkpoint and starts "quorvel-db-ckpt" on a second connection to
  // the same file (without it, the writer checkpoints passively itself, as SQLite would).
  // `busy_timeout_ms` is restored after each bounding checkpoint. The WalBound must outlive the
  // connection's use.
  base::Status install(Connection& conn, int busy_timeout_ms);

  // Called by SQLite after every commit with the number of pages now in the log.
  int after_commit(sqlite3* db, int pages);

  // Blocks until the checkpointer has run every checkpoint asked of it so far (for tests).
  void wait_for_checkpointer();

 private:
  void run_checkpointer();
  // Keeps the checkpointer from running (waiting for its current run) while the writer checkpoints itself.
  void hold_checkpointer();
  void release_checkpointer(bool copied_all);

  int64_t bound_bytes_;
  std::chrono::milliseconds quiet_;
  int64_t page_size_ = 4096;
  int busy_timeout_ms_ = 0;
  // After a bounding checkpoint that could not finish, the next try waits for the log to grow an eighth of
  // the bound further.
  int retry_at_pages_ = 0;

  Connection checkpointer_conn_;
  std::thread checkpointer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  std::chrono::steady_clock::time_point last_commit_;  // the writer's latest
  bool running_ = false;
  bool held_ = false;
  bool stopping_ = false;
  std::condition_variable idle_;
};

}  // namespace quorvel::store
