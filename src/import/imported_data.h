// What one read of a source yields, the limits every reader keeps, and the helpers they share.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "import/safe_read.h"
#include "store/import_batch.h"

namespace quorvel::import {

using store::ImportedBookmark;
using store::ImportedVisit;

struct ImportedData {
  std::vector<ImportedBookmark> bookmarks;
  std::vector<ImportedVisit> visits;  // in the sources' order, newest first for databases
  std::vector<std::string> warnings;
};

inline constexpr std::size_t kMaxVisitsPerRead = 200'000;
inline constexpr int64_t kVisitQueryLimit = 200'001;
inline constexpr std::size_t kMaxBookmarkNodes = 50'000;
inline constexpr int64_t kCancelCheckRows = 5'000;
inline constexpr std::chrono::milliseconds kJsonRetryPause{200};
inline constexpr uint32_t kMaxBookmarkDepth = 128;

inline constexpr std::string_view kCancelledText = "the import was cancelled";
base::Error cancelled_error();
bool is_cancelled(const base::Error& e);

// Whether history would record an address; the run drops visits it refuses.
using VisitUrlFilter = std::function<bool(std::string_view)>;

// One read's settings, shared by every reader.
struct ReadRequest {
  std::optional<int64_t> cutoff_ms;  // visits at or after it
  bool bookmarks = false;
  bool history = false;
  const std::atomic<bool>* cancel = nullptr;
  bool source_running = false;                           // the source's browser seemed to run at the scan
  CopyOptions copy;                                      // where database copies go
  std::function<void(std::chrono::milliseconds)> sleep;  // the JSON retry pause; default: sleep

  bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
  void pause(std::chrono::milliseconds ms) const;
};

struct HistoryRead {
  std::vector<ImportedVisit> visits;
  std::vector<std::string> warnings;
};

// Appends the visits, then the warnings.
void append_history(ImportedData& data, HistoryRead read);
// Keeps the first 200,000 visits and adds the over-limit warning when there were more.
void cut_to_newest(HistoryRead& read);
std::string newest_visits_warning();

// Keeps at most `budget` nodes in depth-first pre-order, folders included; true when anything was cut.
bool cap_bookmark_tree(std::vector<ImportedBookmark>& nodes, std::size_t& budget);

struct FileStamp {
  std::string name;
  std::optional<std::filesystem::file_time_type> modified;
};
FileStamp file_stamp(const std::filesystem::path& path);

// Whether a failed database read means the file itself is damaged (SQLite found it malformed or not a
// database, with `code` the primary code of the failure), rather than held by its browser. While that
// browser runs, a copy caught in the middle of a write looks damaged too, so then it never counts.
bool source_file_damaged(const ReadRequest& req, int code);

// A whole sentence for the user naming what is wrong with a source's JSON file `file_label` (its size,
// its nesting, its text), with the reader's error as cause; none when the error is not the file's own
// fault (a file-system error, which keeps the reader's "Quit ... and try again.").
std::optional<base::Error> json_file_fault(const base::Error& error, std::string_view browser_label,
                                           std::string_view file_label);

// Reads the capped JSON once more after 200 ms when the first read fails (the browser may be rewriting it).
template <typename Read>
auto read_with_retry(const ReadRequest& req, Read read) -> decltype(read()) {
  auto first = read();
  if (first) return first;
  req.pause(kJsonRetryPause);
  return read();
}

}  // namespace quorvel::import
