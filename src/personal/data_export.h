// The data export's table rows: every row of the eleven tables a person's own data lives in, read in one
// transaction so the tables agree, each row an object of its columns. The favicons table is left out: it
// only caches what sites publish.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::personal {

// In the order they are read; the names are the only text that ever goes into the statement.
inline constexpr std::array<std::string_view, 11> kExportedTables = {
    "urls",         "visits",          "bookmarks",       "downloads",       "site_zoom",     "verdict_corrections",
    "site_rules",   "page_content",    "knowledge_pages", "knowledge_edges", "evidence_board"};

// One row as {column: value} after a step that gave a row: NULL as null, an integer as itself, a real as a
// number (null when not finite), text as a string (invalid UTF-8 is replaced when the document is written),
// a blob as standard base64 with padding. Fails with the database's error when a value cannot be read.
base::Result<base::json> row_to_json(store::Statement& row, const std::vector<std::string>& columns);

// {"urls": [rows...], ...} for every exported table; the first failure is the result and the transaction
// is rolled back.
base::Result<base::json> export_tables(store::Connection& conn);

using ExportTablesReply = std::move_only_function<void(store::ContextRef, base::Result<base::json>)>;
// export_tables on the store's database thread; `then` runs on the main thread with the outcome.
void export_tables_job(const store::ProfileStore& store, ExportTablesReply then);

}  // namespace quorvel::personal
