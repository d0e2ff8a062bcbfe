#include "store/db_thread.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <thread>

#include "base/thread.h"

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

struct DbThreadControl {
  std::mutex mutex;
  bool closing = false;
  bool stopped = false;  // shutdown finished (joined or given up)
  base::Sender<DbJob> stop_sender;
  std::thread thread;
  std::shared_ptr<Finished> finished = std::make_shared<Finished>();
  SleepFunction sleep;

  bool shutdown(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex);
    if (stopped) return true;
    if (!closing) {
      closing = true;
      // The empty job tells the thread that everything before it is all there will be.
      stop_sender.send(DbJob());
      stop_sender = base::Sender<DbJob>();
    }
    if (!thread.joinable()) {
      stopped = true;
      return true;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
      // The last copy of the store let go inside one of its own jobs; the thread ends after that job.
      thread.detach();
      stopped = true;
      return true;
    }
    auto waiting_for = finished;
    lock.unlock();
    bool in_time = waiting_for->wait_for(bound);
    lock.lock();
    if (stopped) return in_time;
    stopped = true;
    if (in_time) {
      thread.join();
    } else {
      print_line("the database thread did not finish its queued jobs within " + std::to_string(bound.count()) +
                 " ms; leaving it to finish on its own");
      thread.detach();
    }
    return in_time;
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

void run_db_thread(base::Receiver<DbJob> jobs, Connection conn) {
  if (auto ok = conn.exec("PRAGMA analysis_limit = 400; PRAGMA optimize;"); !ok) {
    print_line("database optimize failed: " + ok.error().to_string());
  }
  if (auto ok = compact_if_worthwhile(conn); !ok) {
    print_line("database compaction failed: " + ok.error().to_string());
  }
  if (auto ok = truncate_wal(conn); !ok) {
    print_line("database log truncate failed: " + ok.error().to_string());
  }
  while (auto job = jobs.recv()) {
    if (!*job) break;  // shutdown: every job queued before it has run
    try {
      (*job)(conn);
    } catch (...) {
      print_line("database job panicked");
      // A job that threw inside a transaction must not leave it open for the jobs after it.
      if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    }
  }
}

ProfileStore start_db_thread(Connection conn, std::shared_ptr<MainThreadPoster> poster, SleepFunction sleep) {
  auto [tx, rx] = base::make_channel<DbJob>();
  ProfileStore store;
  store.jobs = tx;
  store.poster = std::move(poster);
  store.control = std::make_shared<detail::DbThreadControl>();
  store.control->stop_sender = tx;
  store.control->sleep = sleep ? std::move(sleep) : SleepFunction([](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  });
  try {
    store.control->thread = base::spawn_named_thread(
        "quorvel-db", [rx = std::move(rx), conn = std::move(conn), finished = store.control->finished]() mutable {
          run_db_thread(std::move(rx), std::move(conn));
          finished->mark();
        });
  } catch (const std::exception& e) {
    print_line(std::string("could not start the database thread: ") + e.what());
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
