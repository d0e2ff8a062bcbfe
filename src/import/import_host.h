// What the import needs from the browser around it, as one small interface the shell implements: the
// chrome channel, the main loop, worker threads, the profile database's import steps, the bookmark panel
// and the two native dialogs. Everything here is called on the main thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "import/discovery.h"
#include "store/import_batch.h"

namespace quorvel::import {

using MainThreadTask = std::move_only_function<void()>;
using StepReply = std::move_only_function<void(base::Result<store::ImportCounts>)>;
using PathReply = std::move_only_function<void(std::optional<std::filesystem::path>)>;

class ImportHost {
 public:
  virtual ~ImportHost() = default;

  virtual void post_to_chrome(const base::ordered_json& message) = 0;
  // Any thread: runs `task` on the main thread later; dropped unrun when the loop has ended.
  virtual void post_task(MainThreadTask task) = 0;
  // Starts a named thread running `body`; the error when it could not start.
  virtual base::Status start_thread(std::string name, std::move_only_function<void()> body) = 0;
  virtual int64_t now_ms() = 0;
  virtual SearchRoots search_roots() = 0;

  // False when the profile database failed to open (no job sender).
  virtual bool database_available() = 0;
  // Queue one import step on the database thread; the reply comes back as a main-thread task. False when
  // the job could not be queued (the database thread has stopped): then no reply will ever come.
  virtual bool submit_bookmark_step(std::string batch_id, std::string folder_title,
                                    std::vector<store::ImportedBookmark> nodes, StepReply reply) = 0;
  virtual bool submit_history_step(std::string batch_id, std::vector<store::ImportedVisit> visits,
                                   StepReply reply) = 0;
  // Deletes the batch; `done` runs on the main thread after a failed deletion has been reported.
  virtual bool submit_rollback(std::string batch_id, MainThreadTask done) = 0;

  virtual void refresh_bookmark_tree() = 0;
  // The open dialog "Choose a bookmarks file" (filter "Bookmarks file": html, htm); nothing when cancelled.
  virtual void choose_bookmark_file(PathReply done) = 0;
  // The folder dialog "Choose your Safari folder (Library › Safari)" opening at `start`.
  virtual void choose_safari_folder(std::optional<std::filesystem::path> start, PathReply done) = 0;
};

}  // namespace quorvel::import
