// The database thread of one open profile database. "quorvel-db" owns the connection that writes the file
// and runs queued jobs one at a time, in the order they were queued; results go back to the main thread
// through the store's MainThreadPoster. A job that throws loses only its own work. At shutdown the queue is
// drained and the thread joined within a bound, so a write queued just before quitting still lands.
//
// Beside it, "quorvel-db-read" holds a second, read-only connection to the same file for the command bar's
// keystrokes: in WAL mode it reads while the first one writes, so a keystroke never waits behind an import
// chunk or a history search.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/channel.h"
#include "base/error.h"
#include "store/sqlite.h"

namespace quorvel::shell {
// The per-instance browser state every main-thread task receives; defined by the shell.
struct BrowserContext;
}  // namespace quorvel::shell

namespace quorvel::store {

// A one-shot piece of database work; it owns everything it needs and runs on the database thread.
using DbJob = std::move_only_function<void(Connection&)>;

// The instance state a main-thread task receives. A reference wrapper so that the closure types below can
// be named while BrowserContext is still incomplete; a lambda taking `shell::BrowserContext&` accepts it.
using ContextRef = std::reference_wrapper<shell::BrowserContext>;

// A one-shot closure for the main thread, run with the state of the instance that opened the store.
using MainTask = std::move_only_function<void(ContextRef)>;

// Posts tasks from any thread to the main loop, for the browser instance that was current when the store
// was opened. The shell's loop implements it; the task is dropped silently when the loop has ended, and
// dropped unrun when that instance no longer exists.
class MainThreadPoster {
 public:
  virtual ~MainThreadPoster() = default;
  virtual void post(MainTask task) = 0;
};

namespace detail {
struct DbThreadControl;
}

class SuggestionCandidates;

inline constexpr std::chrono::milliseconds kDbShutdownBound{10'000};
inline constexpr std::chrono::milliseconds kTruncateDebounce{2'000};
inline constexpr int64_t kIncrementalVacuumMinFreeBytes = 1'048'576;
inline constexpr int64_t kFullVacuumMinFreeBytes = 8'388'608;

// What the browser holds for one open database; cheap to copy, every copy sharing the same thread.
struct ProfileStore {
  base::Sender<DbJob> jobs;
  std::shared_ptr<MainThreadPoster> poster;
  std::shared_ptr<std::atomic<uint64_t>> truncate_generation = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> truncate_pending = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<detail::DbThreadControl> control;
  // Once-per-run work of this store's file: old visits expired, downloads of an earlier run marked failed.
  std::shared_ptr<std::atomic<bool>> old_visits_expired = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> interrupted_downloads_failed = std::make_shared<std::atomic<bool>>(false);
  // The read connection's queue; empty when that connection could not be opened (reads then take the
  // job queue).
  base::Sender<DbJob> reads;
  // The command bar's history candidates, kept up to date by the database thread.
  std::shared_ptr<SuggestionCandidates> candidates;
};

// How long the truncation timer sleeps between looks at the request counter; tests replace it.
using SleepFunction = std::function<void(std::chrono::milliseconds)>;

// Starts "quorvel-db" with `conn` and builds the store. When the thread cannot start, the line
// "could not start the database thread: ..." is written and the store is returned all the same; its jobs
// are then dropped as "not running". Also opens the read connection to the same file and starts
// "quorvel-db-read" (when that fails, "could not open the read connection: ..." is written and reads go
// through the job queue), which reads the command bar's candidates once before the first keystroke.
ProfileStore start_db_thread(Connection conn, std::shared_ptr<MainThreadPoster> poster,
                             SleepFunction truncate_sleep = {});

// Queues `job`; never blocks, never fails to its caller. When the thread is not running (ended, never
// started or shutting down) the job is destroyed unrun and "database thread is not running; dropped a job"
// is written to standard error.
void submit_db_job(const ProfileStore& store, DbJob job);

// Queues a job that only reads on the read connection ("quorvel-db-read"), in the order of such jobs; jobs on
// the job queue are not waited for, so a read may not yet see a write queued just before it. Without a read
// connection the job takes the job queue. The connection refuses writes.
void submit_db_read(const ProfileStore& store, DbJob job);

// Stops taking jobs, lets the thread finish every job queued so far, and joins it within `bound`. True when
// the thread ended in time (otherwise it is left to finish on its own and a line says so). Every copy of
// the store stops taking jobs. Idempotent. Dropping the last copy of a store does the same.
bool shutdown_profile_store(const ProfileStore& store, std::chrono::milliseconds bound = kDbShutdownBound);

// The body of the database thread: start-up maintenance, then the job loop until the queue closes. After
// every job, `candidates` (when given) takes in the rows the job wrote.
void run_db_thread(base::Receiver<DbJob> jobs, Connection conn, SuggestionCandidates* candidates = nullptr);

// "PRAGMA <name>", first column of the first row.
base::Result<int64_t> read_pragma_int(Connection& conn, std::string_view name);

// Checkpoints the write-ahead log and truncates it to zero bytes.
base::Status truncate_wal(Connection& conn);

// Requests a log truncation about 2 seconds after the last of a burst of requests (at most one timer
// thread per store).
void spawn_db_truncate_thread(const ProfileStore& store);

// Standard-error line for a failed write job: "database write failed: " and the error with its causes.
void report_write_failure(const base::Error& error);

// Runs `op(conn)` on the database thread and posts `then(context, result)` to the main thread.
template <typename Op, typename Then>
void submit_db_query(const ProfileStore& store, Op op, Then then) {
  submit_db_job(store, [poster = store.poster, op = std::move(op), then = std::move(then)](Connection& c) mutable {
    auto result = op(c);
    if (!poster) return;
    poster->post([result = std::move(result), then = std::move(then)](ContextRef ctx) mutable {
      then(ctx.get(), std::move(result));
    });
  });
}

// Runs the write `op(conn)` (a Status) on the database thread; a failure becomes the standard-error line
// "database write failed: ...". Nothing is posted back.
template <typename Op>
void submit_db_write(const ProfileStore& store, Op op) {
  submit_db_job(store, [op = std::move(op)](Connection& c) mutable {
    auto result = op(c);
    if (!result) report_write_failure(result.error());
  });
}

}  // namespace quorvel::store
