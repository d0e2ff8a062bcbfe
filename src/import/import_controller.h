// The chrome's door into the import: the "import.*" commands, the main thread's import state (sources last
// found, picked bookmark files, the chosen Safari folder, the one running import), the scan, preview and
// import workers, and storing what an import read in steps (all bookmarks, then history in chunks of 2,000
// visits) with progress, cancellation between steps and rollback by batch id.
//
// Every member runs on the main thread. Workers reach it only through tasks posted by the host; a task
// whose controller is gone does nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "import/import_host.h"
#include "import/bookmark_html.h"
#include "import/run_import.h"

namespace quorvel::import {

inline constexpr std::size_t kMaxPickedFiles = 20;
inline constexpr std::size_t kMaxSourceIdBytes = 256;
inline constexpr uint32_t kMaxHistoryDays = 36'500;
inline constexpr int64_t kDayMs = 86'400'000;

struct PickedFile {
  uint64_t number = 0;
  std::filesystem::path path;
};

struct RunningImport {
  std::string source;
  std::shared_ptr<std::atomic<bool>> cancel;
};

struct ImportState {
  std::vector<ImportSource> sources;
  std::vector<PickedFile> picked_files;
  std::optional<std::filesystem::path> safari_folder;
  std::optional<RunningImport> running;
  uint64_t next_file_number = 0;
  uint64_t scan_generation = 0;
  uint64_t preview_generation = 0;
};

// The body of "import.preview" and "import.run".
struct ImportRequest {
  std::string source;
  bool bookmarks = false;
  bool history = false;
  std::optional<uint32_t> history_days;
};
// Fails on a missing "source" or a value of the wrong type.
base::Result<ImportRequest> decode_import_request(const base::json& cmd);

// What the user is shown when reading a source failed.
std::string import_error_message(const base::Error& error, std::string_view browser_label);
// "Imported from Firefox (Work) · 3 Jul 2025".
std::string import_folder_title(const ImportSource& source, int64_t now_ms);
ImportSource html_source_label(const PickedFile& file);

// The state carried from one storing step to the next.
struct ImportWrite {
  ImportSource source;
  std::string batch_id;
  std::string folder_title;
  std::vector<ImportedVisit> visits;  // not yet handed over
  std::optional<std::vector<ImportedBookmark>> bookmarks;
  uint64_t total_visits = 0;
  std::vector<std::string> warnings;
  std::shared_ptr<std::atomic<bool>> cancel;
  store::ImportCounts counts;
};

struct ImportControllerOptions {
  RunOptions run;
  CopyOptions copy;  // where database copies go (default: the per-user copy folder)
};

// What one scan found, with the source to select and the scan's number.
struct ImportSourcesFound {
  std::vector<ImportSource> sources;
  std::optional<std::string> selected;
  uint64_t scan = 0;
};

class ImportController : public std::enable_shared_from_this<ImportController> {
 public:
  static std::shared_ptr<ImportController> create(ImportHost& host, ImportControllerOptions options = {});

  // Every chrome command whose "cmd" begins with "import.".
  void handle_import_command(const base::json& cmd);

  void start_import_scan(std::optional<std::string> selected);
  // Main thread: only the newest scan's result replaces the found sources; the bookmark files the user
  // picked stay listed after them.
  void on_import_sources_found(ImportSourcesFound found);
  // Main thread: the import worker of `source` ended without its outcome; when that import is still the
  // running one, it ends with "Quorvel couldn't read that data. Nothing was added.".
  void on_import_worker_lost(const std::string& source);
  void post_import_sources(const std::optional<std::string>& selected);
  std::optional<ImportSource> find_scanned_source(std::string_view id) const;
  void post_import_error(const std::string& source, const std::string& message);
  void finish_import_job();
  void post_import_cancelled(const std::string& source, const std::optional<std::string>& message);

  // Storing (after an import worker has read its source).
  void finish_import_read(ImportSource source, std::shared_ptr<std::atomic<bool>> cancel,
                          base::Result<ImportedData> result);
  void write_next_import_step(ImportWrite write);
  void on_import_step_written(ImportWrite write, bool bookmark_step, base::Result<store::ImportCounts> result);
  void roll_back_import(ImportWrite write, std::optional<std::string> message);

  const ImportState& state() const { return state_; }

 private:
  ImportController(ImportHost& host, ImportControllerOptions options) : host_(host), options_(std::move(options)) {}

  void preview(const base::json& cmd);
  void run(const base::json& cmd);
  void pick_html();
  void pick_safari_folder();
  void picked_html(const std::filesystem::path& path);
  void picked_safari_folder(const std::filesystem::path& folder);
  ReadRequest read_request(const ImportRequest& r, int64_t now, const std::atomic<bool>* cancel) const;
  void replace_html_sources();

  ImportHost& host_;
  ImportControllerOptions options_;
  ImportState state_;
};

// The import worker's job and body: run the read, post the outcome to the main thread, drop the job. When
// the body ends without posting (it failed unexpectedly), its guard posts a task that ends the import with
// "Quorvel couldn't read that data. Nothing was added." if that import is still the running one.
struct ImportJob {
  ImportSource source;
  ReadRequest request;
  RunOptions options;
  std::shared_ptr<std::atomic<bool>> cancel;
  ImportHost* host = nullptr;
  std::weak_ptr<ImportController> controller;
};
void run_import_thread(ImportJob job);

}  // namespace quorvel::import
