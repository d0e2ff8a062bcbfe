// Import batches: bookmarks and history from another browser or a snapshot, written in steps that each
// commit on their own and carry the batch id in their `source` column, so that the whole batch can be taken
// out again. The import flow (naming the batch, stepping, progress, rollback) lives with the importer; these
// are its three database operations and the jobs that run them on the database thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr std::size_t kMaxImportVisitsPerCall = 2000;
// The batch folder sits at level 2, so a node at import depth d lands at level d + 3. A folder deeper than
// this would put its entries past the deepest level the tree shows.
inline constexpr uint32_t kMaxImportFolderDepth = 96;

struct ImportedBookmark {
  std::string title;
  std::vector<ImportedBookmark> children;  // ignored for a bookmark
  std::optional<std::string> url;          // absent: a folder
  int64_t added_ms = 0;                    // 0 or less: unknown
};

struct ImportedVisit {
  std::string url;
  std::string title;
  std::string transition;  // only "typed" matters
  int64_t visited_ms = 0;
};

struct ImportCounts {
  uint32_t bookmarks_added = 0;
  uint32_t history_added = 0;
  uint32_t skipped_duplicates = 0;
  uint32_t skipped_over_limit = 0;

  ImportCounts& operator+=(const ImportCounts& o) {
    bookmarks_added += o.bookmarks_added;
    history_added += o.history_added;
    skipped_duplicates += o.skipped_duplicates;
    skipped_over_limit += o.skipped_over_limit;
    return *this;
  }
  friend bool operator==(const ImportCounts&, const ImportCounts&) = default;
};

// The form in which history stores an address, with its host; nothing for an address history never
// records. The library's history rules provide it.
struct HistoryAddress {
  std::string url;
  std::string host;
};
using HistoryUrlNormalizer = std::function<std::optional<HistoryAddress>(std::string_view)>;

class SuggestionCandidates;

// Writes at most 2000 visits in one transaction ("at most 2000 visits per call" otherwise). Visits with no
// time or an address `normalize` refuses are skipped uncounted; one already stored counts as a duplicate.
// After the commit, `candidates` (when given) is handed the values the chunk left in the addresses it
// wrote, so that it need not read them back.
base::Result<ImportCounts> import_visits(Connection& conn, const std::string& batch_id,
                                         const std::vector<ImportedVisit>& visits,
                                         const HistoryUrlNormalizer& normalize,
                                         SuggestionCandidates* candidates = nullptr);

// Merges the trees into one new folder titled `folder_title` at the end of the Bookmarks root, leaving out
// addresses already bookmarked (or met earlier in the import; fragments ignored) and whatever does not fit
// the 50,000-row and level limits. Writes everything or nothing.
base::Result<ImportCounts> merge_imported_bookmarks(Connection& conn, const std::string& batch_id,
                                                    std::string_view folder_title,
                                                    const std::vector<ImportedBookmark>& nodes);

// Takes out everything the batch wrote, in one transaction: its visits (lowering the counters of the
// addresses they point to, never below 0), the addresses left without visits, and its bookmark rows.
base::Status delete_import_batch(Connection& conn, const std::string& batch_id);

// The jobs. Each runs its operation in one transaction on the database thread and posts exactly one outcome
// to the main thread; whatever the submitter needs to carry on (its import state) travels inside `then`,
// untouched by the job.
using ImportStepReply = std::move_only_function<void(ContextRef, base::Result<ImportCounts>)>;
// History kind: `import_visits` of at most 2000 visits, with the history address rules passed in.
void import_batch_job(const ProfileStore& store, std::string batch_id, std::vector<ImportedVisit> visits,
                      HistoryUrlNormalizer normalize, ImportStepReply then);
// Bookmarks kind: `merge_imported_bookmarks` into one folder titled from `folder_label`.
void import_batch_job(const ProfileStore& store, std::string batch_id, std::string folder_label,
                      std::vector<ImportedBookmark> nodes, ImportStepReply then);

// Takes the batch back out (`delete_import_batch`); on the main thread the outcome goes to
// finish_import_undo, which then calls `post_import_cancelled`.
void undo_import_batch_job(const ProfileStore& store, std::string batch_id,
                           std::move_only_function<void(ContextRef)> post_import_cancelled);
// Main thread: a failed undo is written as "import rollback failed: " and the error with its causes; in
// every case the import then ends as cancelled.
void finish_import_undo(const base::Status& outcome, std::move_only_function<void()> post_import_cancelled);

// The comparison form of a bookmark address: normalised, fragment removed; nothing when it does not
// normalise.
std::optional<std::string> bookmark_match_key(std::string_view address);
// Addresses anywhere below, however deep.
uint64_t count_imported_urls(const std::vector<ImportedBookmark>& nodes);

}  // namespace quorvel::store
