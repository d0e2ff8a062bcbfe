#include "store/db_thread.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <thread>

#include "base/thread.h"
#include "store/open.h"
#include "store/suggestions.h"
#include "store/wal_bound.h"

namespace quorvel::store {

namespace {

void print_line(const std::string& line) {
  std::string out = line + "\n";
  std::fputs(out.c_str(), stderr);
}

constexpr const char* kNotRunning = "database thread is not running; dropped a job";

// Set by the database thread as its last act; lets shutdown wait with a bound.
struct Finished {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void mark() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
  bool wait_for(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, bound, [&] { return done; });
  }
};

}  // namespace

namespace detail {

// One queue's thread: the database thread or the read thread.
struct Worker {
  base::Sender<DbJob> stop_sender;
  std::thread thread;
  std::shared_ptr<Finished> finished = std::make_shared<Finished>();
};

struct DbThreadControl {
  std::mutex mutex;
  bool closing = false;
  bool stopped = false;  // shutdown finished (joined or given up)
  Worker db;
  Worker reader;
  SleepFunction sleep;

  bool shutdown(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    if (stopped) return true;
    if (!closing) {
      closing = true;
      // The empty job tells a thread that everything before it is all there will be.
      for (Worker* w : {&db, &reader}) {
        w->stop_sender.send(DbJob());
        w->stop_sender = base::Sender<DbJob>();
      }
    }
    stopped = true;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool all_in_time = true;
    for (Worker* w : {&db, &reader}) {
      if (!w->thread.joinable()) continue;
      if (w->thread.get_id() == std::this_thread::get_id()) {
        // The last copy of the store let go inside one of its own jobs; the thread ends after that job.
        w->thread.detach();
        continue;
      }
      auto waiting_for = w->finished;
      lock.unlock();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      bool in_time = waiting_for->wait_for(std::max(left, std::chrono::milliseconds(0)));
      lock.lock();
      if (in_time) {
        w->thread.join();
      } else {
        all_in_time = false;
        print_line("the database thread did not finish its queued jobs within " + std::to_string(bound.count()) +
                   " ms; leaving it to finish on its own");
        w->thread.detach();
      }
    }
    return all_in_time;
  }

  ~DbThreadControl() { shutdown(kDbShutdownBound); }
};

}  // namespace detail

void report_write_failure(const base::Error& error) { print_line("database write failed: " + error.to_string()); }

base::Result<int64_t> read_pragma_int(Connection& conn, std::string_view name) {
  auto stmt = conn.prepare("PRAGMA " + std::string(name));
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::fail("query returned no rows");
  return stmt->column_int64(0);
}

base::Status truncate_wal(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::fail("query returned no rows");
  if (stmt->column_int64(0) != 0) {
    return base::fail("another database reader prevented clearing the database log; try again");
  }
  return {};
}

namespace {

void run_one_job(DbJob& job, Connection& conn) {
  try {
    job(conn);
  } catch (...) {
    print_line("database job panicked");
    // A job that threw inside a transaction must not leave it open for the jobs after it.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  }
}

base::Status compact_if_worthwhile(Connection& conn) {
  int64_t values[4];
  const char* names[4] = {"auto_vacuum", "freelist_count", "page_count", "page_size"};
  for (int i = 0; i < 4; ++i) {
    auto v = read_pragma_int(conn, names[i]);
    if (!v) return std::unexpected(v.error());
    values[i] = *v;
  }
  const int64_t auto_vacuum = values[0], freelist = values[1], pages = values[2], page_size = values[3];
  const int64_t free_bytes = freelist * page_size;
  if (auto_vacuum == 2) {
    if (free_bytes < kIncrementalVacuumMinFreeBytes) return {};
    auto stmt = conn.prepare("PRAGMA incremental_vacuum");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
    }
  }
  if (free_bytes >= kFullVacuumMinFreeBytes && freelist * 4 >= pages) {
    return conn.exec("PRAGMA auto_vacuum = INCREMENTAL; VACUUM;");
  }
  return {};
}

}  // namespace

void run_db_thread(base::Receiver<DbJob> jobs, Connection conn, SuggestionCandidates* candidates) {
  if (auto ok = conn.exec("PRAGMA analysis_limit = 400; PRAGMA optimize;"); !ok) {
    print_line("database optimize failed: " + ok.error().to_string());
  }
  if (auto ok = compact_if_worthwhile(conn); !ok) {
    print_line("database compaction failed: " + ok.error().to_string());
  }
  if (auto ok = truncate_wal(conn); !ok) {
    print_line("database log truncate failed: " + ok.error().to_string());
  }
  if (candidates) candidates->watch(conn);
  while (auto job = jobs.recv()) {
    if (!*job) break;  // shutdown: every job queued before it has run
    run_one_job(*job, conn);
    if (candidates) candidates->after_job(conn);
  }
  if (candidates) candidates->unwatch(conn);
}

namespace {

// The read thread: its jobs one at a time until the queue closes.
void run_read_thread(base::Receiver<DbJob> jobs, Connection conn) {
  while (auto job = jobs.recv()) {
    if (!*job) break;
    run_one_job(*job, conn);
  }
}

// A second connection to the file `writer` has open, for reads only.
base::Result<Connection> open_read_connection(Connection& writer) {
  const char* file = sqlite3_db_filename(writer.raw(), "main");
  if (!file || !*file) return base::fail("the database has no file");
  auto opened = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!opened) return std::unexpected(opened.error());
  opened->set_busy_timeout(kBusyTimeoutMs);
  if (auto ok = register_search_functions(*opened); !ok) return std::unexpected(ok.error());
  if (auto ok = opened->exec("PRAGMA query_only = ON; PRAGMA cache_size = -16384;"); !ok) {
    return std::unexpected(ok.error());
  }
  return opened;
}

}  // namespace

ProfileStore start_db_thread(Connection conn, std::shared_ptr<MainThreadPoster> poster, SleepFunction sleep) {
  auto [tx, rx] = base::make_channel<DbJob>();
  ProfileStore store;
  store.jobs = tx;
  store.poster = std::move(poster);
  store.candidates = std::make_shared<SuggestionCandidates>();
  store.control = std::make_shared<detail::DbThreadControl>();
  store.control->db.stop_sender = tx;
  store.control->sleep = sleep ? std::move(sleep) : SleepFunction([](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  });

  // Opened here, while this thread still owns `conn`, so that the two never touch one connection at once.
  auto reader = open_read_connection(conn);
  if (!reader) print_line("could not open the read connection: " + reader.error().to_string());
  auto wal_bound = std::make_unique<WalBound>();
  if (auto ok = wal_bound->install(conn, kBusyTimeoutMs); !ok) {
    print_line("could not bound the database log: " + ok.error().to_string());
  }

  try {
    store.control->db.thread = base::spawn_named_thread(
        "quorvel-db", [rx = std::move(rx), conn = std::move(conn), wal_bound = std::move(wal_bound),
                       candidates = store.candidates, finished = store.control->db.finished]() mutable {
          run_db_thread(std::move(rx), std::move(conn), candidates.get());
          wal_bound.reset();
          finished->mark();
        });
  } catch (const std::exception& e) {
    print_line(std::string("could not start the database thread: ") + e.what());
  }

  if (reader) {
    auto [read_tx, read_rx] = base::make_channel<DbJob>();
    try {
      store.control->reader.thread = base::spawn_named_thread(
          "quorvel-db-read", [rx = std::move(read_rx), conn = std::move(*reader),
                              finished = store.control->reader.finished]() mutable {
            run_read_thread(std::move(rx), std::move(conn));
            finished->mark();
          });
      store.reads = read_tx;
      store.control->reader.stop_sender = read_tx;
      // The first keystroke finds the candidates read already.
      store.reads.send([candidates = store.candidates](Connection& c) {
        (void)candidates->rank(c, {}, 0, 0);
        (void)candidates->bookmarks(c, {}, 0);
      });
    } catch (const std::exception& e) {
      print_line(std::string("could not start the read thread: ") + e.what());
    }
  }
  return store;
}

void submit_db_job(const ProfileStore& store, DbJob job) {
  bool sent = false;
  {
    std::unique_lock<std::mutex> lock;
    if (store.control) lock = std::unique_lock(store.control->mutex);
    if (!store.control || !store.control->closing) sent = store.jobs.send(std::move(job));
  }
  if (!sent) {
    job = nullptr;
    print_line(kNotRunning);
  }
}

void submit_db_read(const ProfileStore& store, DbJob job) {
  if (!store.reads) return submit_db_job(store, std::move(job));
  bool sent = false;
  {
    std::unique_lock<std::mutex> lock;
    if (store.control) lock = std::unique_lock(store.control->mutex);
    if (!store.control || !store.control->closing) sent = store.reads.send(std::move(job));
  }
  if (!sent) {
    job = nullptr;
    print_line(kNotRunning);
  }
}

bool shutdown_profile_store(const ProfileStore& store, std::chrono::milliseconds bound) {
  if (!store.control) return true;
  return store.control->shutdown(bound);
}

namespace {

void queue_truncation(const base::Sender<DbJob>& jobs) {
  jobs.send([](Connection& conn) {
    if (auto ok = truncate_wal(conn); !ok) print_line("database log truncate failed: " + ok.error().to_string());
  });
}

}  // namespace

void spawn_db_truncate_thread(const ProfileStore& store) {
  const uint64_t generation = store.truncate_generation->fetch_add(1) + 1;
  if (store.truncate_pending->exchange(true)) return;
  SleepFunction sleep = store.control ? store.control->sleep : SleepFunction([](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  });
  try {
    std::thread timer = base::spawn_named_thread(
        "quorvel-db-truncate", [jobs = store.jobs, counter = store.truncate_generation,
                                pending = store.truncate_pending, known = generation, sleep]() mutable {
          for (;;) {
            sleep(kTruncateDebounce);
            const uint64_t now = counter->load();
            if (now == known) break;
            known = now;
          }
          pending->store(false);
          queue_truncation(jobs);
        });
    timer.detach();
  } catch (const std::exception& e) {
    store.truncate_pending->store(false);
    print_line(std::string("could not start the truncate timer: ") + e.what());
    submit_db_job(store, [](Connection& conn) {
      if (auto ok = truncate_wal(conn); !ok) report_write_failure(ok.error());
    });
  }
}

}  // namespace quorvel::store
