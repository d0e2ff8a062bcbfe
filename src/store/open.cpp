#include "store/open.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/time.h"
#include "store/migrations/migrate.h"
#include "store/suggestions.h"

namespace quorvel::store {

namespace fs = std::filesystem;

namespace {

base::Error system_error(std::string message, int err) { return base::Error(std::move(message), {base::errno_text(err)}); }

base::Status make_parent_folder(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error("creating " + dir.string(), errno));
  }
  if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(system_error("creating " + dir.string(), errno));
  return {};
}

// What is at the database's name before SQLite opens it.
enum class FileCheck { Ready, NotRegular };

// Creates the file at 0600 when missing, without blocking (a FIFO at the name would hang the open, and
// SQLite's reads after it) and without following a link to create a file elsewhere. A link to a regular
// file is used as it is; anything that is not a regular file is reported for moving aside.
base::Result<FileCheck> prepare_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0 && errno == ELOOP) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) return FileCheck::Ready;
    return FileCheck::NotRegular;
  }
  if (fd < 0 && (errno == ENXIO || errno == EISDIR || errno == ENODEV)) return FileCheck::NotRegular;
  if (fd < 0) return std::unexpected(system_error("creating " + path.string(), errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_error("creating " + path.string(), err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileCheck::NotRegular;
  }
  if (::fchmod(fd, 0600) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(system_error("creating " + path.string(), err));
  }
  ::close(fd);
  return FileCheck::Ready;
}

// Renames `from` to `base` + suffix without replacing anything already there: a second process moving
// a damaged file aside in the same millisecond must not destroy the first one's. Answers the name used.
std::expected<std::string, int> move_aside_unique(const fs::path& from, const std::string& base) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

int64_t clamped_now_ms() {
  int64_t now = base::now_ms();
  return now < 0 ? 0 : now;
}

}  // namespace

base::Result<int32_t> read_user_version(Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::fail("query returned no rows");
  return static_cast<int32_t>(stmt->column_int64(0));
}

base::Result<Connection> open_and_migrate(const fs::path& db_path, const OpenOptions& options, int* failure_code) {
  if (failure_code) *failure_code = SQLITE_OK;
  const std::string path = db_path.string();
  if (path.find('\0') != std::string::npos) return base::fail("opening " + path + ": the path contains a NUL byte");

  auto opened = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                           SQLITE_OPEN_NOMUTEX);
  if (!opened) return std::unexpected(opened.error().wrapped("opening " + path));
  Connection conn = std::move(*opened);
  auto failed = [&](base::Error e) -> base::Result<Connection> {
    if (failure_code) *failure_code = conn.last_failure_code();
    return std::unexpected(std::move(e));
  };
  conn.set_busy_timeout(kBusyTimeoutMs);
  if (auto ok = register_search_functions(conn); !ok) return failed(ok.error());

  for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA secure_delete = ON",
                             "PRAGMA auto_vacuum = INCREMENTAL", "PRAGMA journal_mode = WAL",
                             "PRAGMA synchronous = NORMAL", "PRAGMA cache_size = -32768"}) {
    if (auto ran = run_waiting_while_busy(conn, pragma, kBusyTimeoutMs); !ran) return failed(ran.error());
  }

  if (auto migrated = migrate_schema(conn, options.base_script, options.migrations); !migrated) {
    return failed(migrated.error());
  }
  return conn;
}

bool is_damaged_database_error(int primary_code) {
  return primary_code == SQLITE_CORRUPT || primary_code == SQLITE_NOTADB;
}

bool is_damaged_data_file_error(const base::Error& error) {
  constexpr std::string_view kPrefix = "the data file was damaged";
  auto matches = [&](const std::string& text) { return text.size() >= 25 && text.starts_with(kPrefix); };
  if (matches(error.message)) return true;
  for (const auto& cause : error.causes) {
    if (matches(cause)) return true;
  }
  return false;
}

namespace {

// A data file that is there but holds nothing, with nothing in its write-ahead log either (where a new
// file's first pages wait until they are checkpointed): what it held is lost, as with a damaged file.
bool emptied_data_file(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return false;
  struct stat wal {};
  return ::lstat((path.string() + "-wal").c_str(), &wal) != 0 || wal.st_size == 0;
}

}  // namespace

base::Result<OpenedStore> open_profile_store(const std::optional<fs::path>& profile_dir,
                                             std::shared_ptr<MainThreadPoster> poster, const OpenOptions& options,
                                             SleepFunction truncate_sleep) {
  if (!profile_dir) return base::fail("no local data directory");
  const fs::path db_path = *profile_dir / kProfileDbName;
  if (db_path.has_parent_path()) {
    if (auto made = make_parent_folder(db_path.parent_path()); !made) return std::unexpected(made.error());
  }
  const bool emptied = emptied_data_file(db_path);
  auto prepared = prepare_file(db_path);
  if (!prepared) return std::unexpected(prepared.error());

  std::optional<fs::path> moved_aside;
  int code = SQLITE_OK;
  base::Result<Connection> conn = base::fail("the data file is not a regular file");
  if (*prepared == FileCheck::NotRegular) {
    std::fputs(("profile database damaged: " + db_path.string() + " is not a regular file\n").c_str(), stderr);
  } else if (emptied) {
    conn = base::fail("the data file is empty");
    std::fputs(("profile database damaged: " + db_path.string() + " is empty\n").c_str(), stderr);
  } else {
    conn = open_and_migrate(db_path, options, &code);
    if (!conn) {
      if (!is_damaged_database_error(code)) return std::unexpected(conn.error());
      std::string line = "profile database damaged: " + conn.error().to_string() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }
  if (!conn) {
    auto target = move_aside_unique(db_path, db_path.string() + ".corrupt-" + std::to_string(clamped_now_ms()));
    if (!target) return std::unexpected(system_error("moving the damaged " + db_path.string() + " aside", target.error()));
    for (const char* suffix : {"-wal", "-shm"}) {
      const std::string companion = db_path.string() + suffix;
      struct stat st {};
      if (::lstat(companion.c_str(), &st) == 0) (void)move_aside_unique(companion, *target + suffix);
    }
    auto again = [&]() -> base::Result<Connection> {
      auto fresh = prepare_file(db_path);
      if (!fresh) return std::unexpected(fresh.error());
      if (*fresh != FileCheck::Ready) return base::fail(db_path.string() + " is not a regular file");
      return open_and_migrate(db_path, options);
    }();
    if (!again) return std::unexpected(again.error().wrapped("the data file was damaged and was moved to " + *target));
    conn = std::move(again);
    moved_aside = fs::path(*target);
  }
  OpenedStore out;
  out.store = start_db_thread(std::move(*conn), std::move(poster), std::move(truncate_sleep));
  out.moved_aside_path = std::move(moved_aside);
  return out;
}

}  // namespace quorvel::store
