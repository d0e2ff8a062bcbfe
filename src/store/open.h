// Opening a profile's database file: owner-only permissions, fixed connection settings, the schema created
// in a new file and an older file migrated one version at a time, and a damaged file moved aside for a
// fresh one. open_profile_store then starts the database thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "base/error.h"
#include "store/db_thread.h"
#include "store/migrations/schema.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr const char* kProfileDbName = "profile.sqlite";
inline constexpr int kBusyTimeoutMs = 5000;

struct OpenOptions {
  std::string_view base_script = kBaseSchemaScript;
  std::span<const Migration> migrations = schema_migrations();
};

struct OpenedStore {
  ProfileStore store;
  // Set when a damaged file was moved here and a fresh one created.
  std::optional<std::filesystem::path> moved_aside_path;
};

// Opens, configures and migrates the database at `db_path` (a version above the current one is opened
// unchanged). `failure_code`, when given, receives the primary SQLite result code behind a failure.
base::Result<Connection> open_and_migrate(const std::filesystem::path& db_path, const OpenOptions& options = {},
                                          int* failure_code = nullptr);

// "profile.sqlite" in `profile_dir` (nothing: "no local data directory"), created at 0600 in a 0700 folder,
// opened and migrated; a damaged file (also an existing one of no bytes) is moved aside as
// "profile.sqlite.corrupt-<ms>" with its -wal and -shm companions and a fresh one created. Then the database thread starts.
base::Result<OpenedStore> open_profile_store(const std::optional<std::filesystem::path>& profile_dir,
                                             std::shared_ptr<MainThreadPoster> poster,
                                             const OpenOptions& options = {}, SleepFunction truncate_sleep = {});

base::Result<int32_t> read_user_version(Connection& conn);

// True for the primary result codes of a damaged file: SQLITE_CORRUPT and SQLITE_NOTADB.
bool is_damaged_database_error(int primary_code);

// True when the text of any error in the chain (each on its own) is at least 25 bytes long and begins with
// "the data file was damaged".
bool is_damaged_data_file_error(const base::Error& error);

}  // namespace quorvel::store
