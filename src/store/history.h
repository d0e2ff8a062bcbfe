// The browser's history: `urls`, one row per distinct address with its host, last known title and three
// counters, and `visits`, one row per visit. These are the operations that write the two tables: recording a
// visit, updating a title, deleting one address, deleting visits by time (recounting the addresses they
// touched), clearing the history and erasing all browsing data.
//
// Kept by every operation: visit_count is the number of the address's visits, typed_count the number of
// those whose transition is "typed", last_visit_ms the newest visited_ms (0 without a visit); an address
// whose last visit is deleted by a time range goes with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/ui_text.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

// Visits older than this are deleted once per run.
inline constexpr int64_t kVisitRetentionMs = 31'536'000'000;

// Holds, over `favicons`, for an icon whose host no stored address and no bookmark uses.
inline constexpr std::string_view kOrphanFaviconCondition =
    "NOT EXISTS (SELECT 1 FROM urls WHERE urls.host = favicons.host)\n"
    "   AND NOT EXISTS (SELECT 1 FROM bookmarks b WHERE b.url IS NOT NULL\n"
    "     AND (instr(b.url, '://' || favicons.host || '/') > 0 OR instr(b.url, '://' || favicons.host || ':') > 0))";

// Records one visit: the address is created or its host replaced (a non-empty title replaces the stored
// one); a second visit in the same millisecond is dropped; the counters move only for a new visit.
base::Status store_visit(Connection& conn, std::string_view url, std::string_view host, std::string_view title,
                         std::string_view transition, int64_t visited_ms);
// Sets the stored title of a stored address (an empty title too).
base::Status update_title(Connection& conn, std::string_view url, std::string_view title);
// Deletes the address with its visits and page text, and its host's icon when nothing else uses the host.
base::Status delete_history_url(Connection& conn, std::string_view url);
base::Status delete_orphan_favicons(Connection& conn);

enum class VisitSpan {
  Before,  // visited_ms < the value
  From,    // visited_ms >= the value
};
// Deletes the visits of the span and repairs the addresses they belonged to; orphan icons go too.
base::Status delete_visits_where(Connection& conn, VisitSpan span, int64_t value);

// Visits before `cutoff_ms` deleted, then the log truncated.
base::Status expire_old_visits(Connection& conn, int64_t cutoff_ms);
// Visits from `since_ms` on; or, without it, all history together with the zoom levels, verdict corrections
// and site rules (which name visited hosts), then VACUUM. The log is truncated afterwards either way.
base::Status clear_history(Connection& conn, std::optional<int64_t> since_ms);
// Empties every browsing-data table: history, zoom, corrections, site rules, finished downloads, bookmarks
// (the two roots stay), icons, knowledge pages and links, the evidence board. Then VACUUM.
base::Status erase_browsing_data(Connection& conn);

// Job forms. Writes report failures as "database write failed: ..." and answer nothing.
void store_visit_job(const ProfileStore& store, std::string url, std::string host, std::string title,
                     std::string transition, int64_t visited_ms);
void update_title_job(const ProfileStore& store, std::string url, std::string title);
void delete_history_url_job(const ProfileStore& store, std::string url);
void expire_old_visits_job(const ProfileStore& store, int64_t cutoff_ms);

// Queues expire_old_visits with the cutoff `now_ms` minus 365 days the first time it is called for this
// store (each store's file has its own once-per-run expiry). True when it queued the job.
bool expire_old_visits_once(const ProfileStore& store, int64_t now_ms);

struct HistoryCleared {
  base::Status outcome;
  // The whole history was cleared (the in-memory site rules and corrections must be emptied too).
  bool all = false;
  // The reply prepared by the caller: {"type":"history.cleared","range","site_data","history"}.
  base::json reply;
};
using HistoryClearedReply = std::move_only_function<void(ContextRef, HistoryCleared)>;
void clear_history_job(const ProfileStore& store, std::optional<int64_t> since_ms, base::json reply,
                       HistoryClearedReply then);

// The main-thread half of clear_history_job's outcome: the line for standard error and the user's notice on
// failure ("clearing history failed: ...", "Couldn't clear browsing history. Try again."), nothing otherwise.
inline constexpr std::string_view kClearHistoryFailedNotice = base::ui_text("Couldn't clear browsing history. Try again.");
void report_clear_history_failure(const base::Error& error);

using StatusReply = std::move_only_function<void(ContextRef, base::Status)>;
void erase_browsing_data_job(const ProfileStore& store, StatusReply then);

}  // namespace quorvel::store
