#include "personal/data_export.h"

#include <cmath>
#include <cstdint>
#include <span>

#include "base/base64.h"

namespace quorvel::personal {

namespace {

base::Error read_error(store::Statement& row) {
  sqlite3* db = sqlite3_db_handle(row.raw());
  return store::sqlite_error(db, sqlite3_errcode(db)).wrapped("could not read a row");
}

base::Result<base::json> column_value(store::Statement& row, int col) {
  sqlite3_stmt* s = row.raw();
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL:
      return base::json(nullptr);
    case SQLITE_INTEGER:
      return base::json(static_cast<int64_t>(sqlite3_column_int64(s, col)));
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(s, col);
      return std::isfinite(v) ? base::json(v) : base::json(nullptr);
    }
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(s, col);
      // Only a failed conversion or allocation gives no text for a text value.
      if (text == nullptr) return std::unexpected(read_error(row));
      return base::json(std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, col))));
    }
    default: {
      const void* blob = sqlite3_column_blob(s, col);
      int size = sqlite3_column_bytes(s, col);
      // An empty blob has no pointer; a missing one for bytes is a failed allocation.
      if (blob == nullptr && size > 0) return std::unexpected(read_error(row));
      auto bytes = std::span(static_cast<const uint8_t*>(blob), blob ? static_cast<std::size_t>(size) : 0);
      return base::json(base::base64_encode(bytes));
    }
  }
}

base::Result<base::json> read_table(store::Connection& conn, std::string_view table) {
  auto stmt = conn.prepare("SELECT * FROM " + std::string(table));
  if (!stmt) return std::unexpected(stmt.error().wrapped("could not read " + std::string(table)));
  std::vector<std::string> columns;
  int count = sqlite3_column_count(stmt->raw());
  for (int i = 0; i < count; ++i) columns.emplace_back(sqlite3_column_name(stmt->raw(), i));
  base::json rows = base::json::array();
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error().wrapped("could not read " + std::string(table)));
    if (!*more) break;
    auto row = row_to_json(*stmt, columns);
    if (!row) return std::unexpected(row.error().wrapped("could not read " + std::string(table)));
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

base::Result<base::json> row_to_json(store::Statement& row, const std::vector<std::string>& columns) {
  base::json out = base::json::object();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto value = column_value(row, static_cast<int>(i));
    if (!value) return std::unexpected(value.error());
    out[columns[i]] = std::move(*value);
  }
  return out;
}

base::Result<base::json> export_tables(store::Connection& conn) {
  // Only reads: a deferred transaction gives one snapshot without taking the write lock.
  if (auto begun = conn.exec("BEGIN"); !begun) return std::unexpected(begun.error());
  base::json tables = base::json::object();
  for (std::string_view table : kExportedTables) {
    auto rows = read_table(conn, table);
    if (!rows) {
      if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
      return rows;
    }
    tables[std::string(table)] = std::move(*rows);
  }
  if (auto committed = conn.exec("COMMIT"); !committed) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return std::unexpected(committed.error());
  }
  return tables;
}

void export_tables_job(const store::ProfileStore& store, ExportTablesReply then) {
  store::submit_db_query(store, [](store::Connection& c) { return export_tables(c); }, std::move(then));
}

}  // namespace quorvel::personal
