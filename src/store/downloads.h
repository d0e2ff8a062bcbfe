// The persistent record of downloads: a row when a download starts, updated when it finishes, fails or is
// cancelled, read for the list (200 newest) and for opening or revealing one file. At most the 1000 newest
// rows are kept, whatever their state. Rows an earlier run left "in_progress" are marked failed once per run
// of each store, before the run's first download is recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr int kMaxDownloadRows = 1000;
inline constexpr int kDownloadListLimit = 200;

struct DownloadRow {
  int64_t id = 0;
  std::string url;
  std::string file_name;
  std::optional<std::string> path;
  std::string state;  // "in_progress", "completed", "failed" or "cancelled"
  int64_t started_ms = 0;
  std::optional<int64_t> finished_ms;
  friend bool operator==(const DownloadRow&, const DownloadRow&) = default;
};

bool is_download_state(std::string_view state);

// A new "in_progress" row, then the 1000-row capacity; returns the new id.
base::Result<int64_t> insert_download(Connection& conn, std::string_view url, std::string_view file_name,
                                      const std::optional<std::string>& path, int64_t started_ms);
// Fails with "unknown download state" for any other state text. An absent path keeps the stored one; an
// absent finish time clears it. An id without a row changes nothing.
base::Status update_download_state(Connection& conn, int64_t id, std::string_view state,
                                   const std::optional<std::string>& path, std::optional<int64_t> finished_ms);
// The 200 newest by (started_ms, id).
base::Result<std::vector<DownloadRow>> list_downloads(Connection& conn);
base::Result<std::optional<DownloadRow>> get_download(Connection& conn, int64_t id);
// Deletes one row, then truncates the log.
base::Status delete_download(Connection& conn, int64_t id);
// Deletes every row that is not in progress, then truncates the log.
base::Status clear_finished_downloads(Connection& conn);
base::Status fail_interrupted_downloads(Connection& conn, int64_t now_ms);

// Job forms. Writes report failures as "database write failed: ...".
using DownloadInserted = std::move_only_function<void(ContextRef, base::Result<int64_t>)>;
void insert_download_job(const ProfileStore& store, std::string url, std::string file_name,
                         std::optional<std::string> path, int64_t started_ms, DownloadInserted then);
void update_download_state_job(const ProfileStore& store, int64_t id, std::string state,
                               std::optional<std::string> path, std::optional<int64_t> finished_ms);
using DownloadsListed = std::move_only_function<void(ContextRef, base::Result<std::vector<DownloadRow>>)>;
void list_downloads_job(const ProfileStore& store, DownloadsListed then);
using DownloadLoaded = std::move_only_function<void(ContextRef, base::Result<std::optional<DownloadRow>>)>;
void load_download_job(const ProfileStore& store, int64_t id, DownloadLoaded then);
void delete_download_job(const ProfileStore& store, int64_t id);
void clear_finished_downloads_job(const ProfileStore& store);
void fail_interrupted_downloads_job(const ProfileStore& store);

// Queues fail_interrupted_downloads the first time it is called for this store; the downloads list and the
// start of a download both call it first. True when it queued the job.
bool fail_interrupted_downloads_once(const ProfileStore& store);

}  // namespace quorvel::store
