/*
 * Keeps the relay's data in one SQLite file: opening it creates or upgrades the tables, and SQL
 * text from callers then runs over the one connection. The opening steps have a fixed order,
 * because added columns need their tables and the indexes need the added columns. After that,
 * statements go through query, which binds text parameters and copies the rows out as strings;
 * exec is the same path with the rows dropped. Failures come back as a base::Error carrying
 * SQLite's own message, and transactions are left to the caller.
 */
#include "relay/relay_store.h"

namespace quorvel::relay {

namespace {

// IF NOT EXISTS leaves a table that is already in the file as it is, so a column added here would
// reach new files only; later columns belong in kAddedColumns. AUTOINCREMENT keeps seq from being
// reused after a message is deleted, so a higher seq means a later insert.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS groups(account_id TEXT PRIMARY KEY, owner_key TEXT NOT NULL, owner_device TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS devices(device_id TEXT PRIMARY KEY, account_id TEXT NOT NULL, token_digest TEXT NOT NULL UNIQUE,
  platform TEXT NOT NULL, certificate TEXT NOT NULL, added INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS invites(invite_id TEXT PRIMARY KEY, account_id TEXT NOT NULL, token_digest TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pending(pending_id TEXT PRIMARY KEY, account_id TEXT NOT NULL, token_digest TEXT NOT NULL UNIQUE,
  device TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS messages(seq INTEGER PRIMARY KEY AUTOINCREMENT, message_id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL, recipient TEXT NOT NULL, sender TEXT NOT NULL, envelope TEXT NOT NULL, expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS delivered(message_id TEXT PRIMARY KEY, account_id TEXT NOT NULL, recipient TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
)";

// Columns added after the first files were written: (table, column, declaration, value for existing rows).
struct AddedColumn {
  const char* table;
  const char* column;
  const char* declaration;
  // An SQL expression, not a bound value; nullptr leaves existing rows with the declaration's
  // default.
  const char* existing;
};
// SQLite refuses to add a NOT NULL column without a non-null default, so each declaration carries
// one.
constexpr AddedColumn kAddedColumns[] = {
    // When a device last called the relay: groups none of whose devices called for long are removed. Rows
    // from before the column count as seen when it was added.
    {"devices", "last_seen", "INTEGER NOT NULL DEFAULT 0", "CAST(strftime('%s','now') AS INTEGER)"},
    // Who created a group and when, so new groups are bounded per address across restarts.
    {"groups", "created_by", "TEXT NOT NULL DEFAULT ''", nullptr},
    {"groups", "created_at", "INTEGER NOT NULL DEFAULT 0", nullptr},
    // When a queued message was last offered in an inbox: those the device left there go behind the rest.
    {"messages", "offered_at", "INTEGER NOT NULL DEFAULT 0", nullptr},
};

// Every sweep and lookup by time or recipient reads an index, not the whole table.
constexpr const char* kIndexes = R"(
CREATE INDEX IF NOT EXISTS invites_expiry ON invites(expires_at);
CREATE INDEX IF NOT EXISTS invites_group ON invites(account_id);
CREATE INDEX IF NOT EXISTS pending_expiry ON pending(expires_at);
CREATE INDEX IF NOT EXISTS pending_group ON pending(account_id);
CREATE INDEX IF NOT EXISTS messages_expiry ON messages(expires_at);
CREATE INDEX IF NOT EXISTS messages_inbox ON messages(recipient, offered_at, seq);
CREATE INDEX IF NOT EXISTS messages_sender ON messages(sender);
CREATE INDEX IF NOT EXISTS delivered_expiry ON delivered(expires_at);
CREATE INDEX IF NOT EXISTS delivered_recipient ON delivered(recipient);
CREATE INDEX IF NOT EXISTS devices_group ON devices(account_id, last_seen);
CREATE INDEX IF NOT EXISTS groups_creator ON groups(created_by, created_at);
)";

// Reads the connection's latest error, so call it before another statement runs on that
// connection.
base::Error db_error(sqlite3* db, const std::string& what) {
  return base::Error("relay storage failed", {what + ": " + sqlite3_errmsg(db)});
}

}  // namespace

base::Result<std::unique_ptr<RelayStore>> RelayStore::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // NOFOLLOW makes the open fail when the path is a symbolic link.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr) !=
      SQLITE_OK) {
    // A failed open can still hand back a handle: it holds the message, so the text is taken
    // first, and it has to be closed as well.
    base::Error e = db_error(db, "open " + file.string());
    sqlite3_close(db);
    return base::fail(e);
  }
  // Another connection's lock is waited for, up to 5000 ms, before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  // From here the store owns the handle, so the early returns below close it through the
  // destructor.
  std::unique_ptr<RelayStore> store(new RelayStore(db));
  if (auto st = store->exec("PRAGMA journal_mode=WAL"); !st) return base::fail(st.error());
  char* err = nullptr;
  // sqlite3_exec runs the whole script; query would prepare only its first statement.
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "schema";
    sqlite3_free(err);
    return base::fail(base::Error("relay storage failed", {text}));
  }
  for (const AddedColumn& c : kAddedColumns) {
    // Identifiers cannot be bound as parameters, so they are joined into the text; they come from
    // the constants above, not from a request.
    auto columns = store->query(std::string("SELECT name FROM pragma_table_info('") + c.table + "')");
    if (!columns) return base::fail(columns.error());
    bool present = false;
    for (const auto& row : *columns) present = present || row[0] == c.column;
    if (present) continue;
    if (auto st = store->exec(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " + c.declaration); !st)
      return base::fail(st.error());
    // Runs only in the open that added the column, so later opens do not overwrite values recorded
    // since.
    if (c.existing)
      if (auto st = store->exec(std::string("UPDATE ") + c.table + " SET " + c.column + "=" + c.existing); !st)
        return base::fail(st.error());
  }
  // Has to follow the loop: messages_inbox, for one, names offered_at, which an older file gains
  // only there.
  if (sqlite3_exec(db, kIndexes, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "indexes";
    sqlite3_free(err);
    return base::fail(base::Error("relay storage failed", {text}));
  }
  return store;
}

RelayStore::~RelayStore() { sqlite3_close(db_); }

base::Result<std::vector<std::vector<std::string>>> RelayStore::query(const std::string& sql,
                                                                      const std::vector<std::string>& texts) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return base::fail(db_error(db_, sql));
  // Parameters count from 1, so texts[0] fills the first placeholder. TRANSIENT makes SQLite take
  // its own copy.
  for (std::size_t i = 0; i < texts.size(); ++i)
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      // The text is fetched before its byte count, so the count is that of the UTF-8 form. NULL
      // becomes an empty string, and callers cannot tell the two apart.
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
      row.emplace_back(t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))) : std::string());
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  // Finalising a statement whose step failed reports that same error again, so the message still
  // describes the step.
  if (rc != SQLITE_DONE) return base::fail(db_error(db_, sql));
  return rows;
}

base::Status RelayStore::exec(const std::string& sql, const std::vector<std::string>& texts) {
  auto r = query(sql, texts);
  if (!r) return base::fail(r.error());
  return {};
}

}  // namespace quorvel::relay
