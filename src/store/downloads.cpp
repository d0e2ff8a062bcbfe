#include "store/downloads.h"

#include "store/stored_values.h"

namespace quorvel::store {

namespace {

constexpr std::string_view kRowColumns = "SELECT id, url, file_name, path, state, started_ms, finished_ms FROM downloads";

DownloadRow read_row(const Statement& s) {
  DownloadRow row;
  row.id = s.column_int64(0);
  row.url = s.column_text(1);
  row.file_name = s.column_text(2);
  if (!s.column_is_null(3)) row.path = s.column_text(3);
  row.state = s.column_text(4);
  row.started_ms = s.column_int64(5);
  if (!s.column_is_null(6)) row.finished_ms = s.column_int64(6);
  return row;
}

}  // namespace

bool is_download_state(std::string_view state) {
  return state == "in_progress" || state == "completed" || state == "failed" || state == "cancelled";
}

base::Result<int64_t> insert_download(Connection& conn, std::string_view url, std::string_view file_name,
                                      const std::optional<std::string>& path, int64_t started_ms) {
  return with_transaction(conn, [&]() -> base::Result<int64_t> {
    auto insert = conn.cached(
        "INSERT INTO downloads (url, file_name, path, state, started_ms) VALUES (?1, ?2, ?3, 'in_progress', ?4)");
    if (!insert) return std::unexpected(insert.error());
    (*insert)->bind(1, url).bind(2, file_name).bind(3, path).bind(4, started_ms);
    if (auto ran = (*insert)->run(); !ran) return std::unexpected(ran.error());
    const int64_t id = conn.last_insert_rowid();
    auto trim = conn.cached(
        "DELETE FROM downloads WHERE id NOT IN (SELECT id FROM downloads ORDER BY started_ms DESC, id DESC LIMIT ?1)");
    if (!trim) return std::unexpected(trim.error());
    (*trim)->bind(1, kMaxDownloadRows);
    if (auto ran = (*trim)->run(); !ran) return std::unexpected(ran.error());
    return id;
  });
}

base::Status update_download_state(Connection& conn, int64_t id, std::string_view state,
                                   const std::optional<std::string>& path, std::optional<int64_t> finished_ms) {
  if (!is_download_state(state)) return base::fail("unknown download state");
  auto stmt = conn.cached("UPDATE downloads SET state = ?2, path = COALESCE(?3, path), finished_ms = ?4 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, id).bind(2, state).bind(3, path).bind(4, finished_ms);
  return (*stmt)->run();
}

base::Result<std::vector<DownloadRow>> list_downloads(Connection& conn) {
  auto stmt = conn.cached(std::string(kRowColumns) + " ORDER BY started_ms DESC, id DESC LIMIT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, kDownloadListLimit);
  std::vector<DownloadRow> rows;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.push_back(read_row(**stmt));
  }
  return rows;
}

base::Result<std::optional<DownloadRow>> get_download(Connection& conn, int64_t id) {
  auto stmt = conn.cached(std::string(kRowColumns) + " WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, id);
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<DownloadRow>();
  return std::optional<DownloadRow>(read_row(**stmt));
}

base::Status delete_download(Connection& conn, int64_t id) {
  {
    auto stmt = conn.cached("DELETE FROM downloads WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    (*stmt)->bind(1, id);
    if (auto ran = (*stmt)->run(); !ran) return ran;
  }
  return truncate_wal(conn);
}

base::Status clear_finished_downloads(Connection& conn) {
  if (auto ran = conn.exec("DELETE FROM downloads WHERE state <> 'in_progress'"); !ran) return ran;
  return truncate_wal(conn);
}

base::Status fail_interrupted_downloads(Connection& conn, int64_t now_ms) {
  auto stmt = conn.cached("UPDATE downloads SET state = 'failed', finished_ms = ?1 WHERE state = 'in_progress'");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, now_ms);
  return (*stmt)->run();
}

void insert_download_job(const ProfileStore& store, std::string url, std::string file_name,
                         std::optional<std::string> path, int64_t started_ms, DownloadInserted then) {
  submit_db_query(
      store,
      [url = std::move(url), file_name = std::move(file_name), path = std::move(path), started_ms](Connection& c) {
        return insert_download(c, url, file_name, path, started_ms);
      },
      std::move(then));
}

void update_download_state_job(const ProfileStore& store, int64_t id, std::string state,
                               std::optional<std::string> path, std::optional<int64_t> finished_ms) {
  submit_db_write(store, [id, state = std::move(state), path = std::move(path), finished_ms](Connection& c) {
    return update_download_state(c, id, state, path, finished_ms);
  });
}

void list_downloads_job(const ProfileStore& store, DownloadsListed then) {
  submit_db_query(store, [](Connection& c) { return list_downloads(c); }, std::move(then));
}

void load_download_job(const ProfileStore& store, int64_t id, DownloadLoaded then) {
  submit_db_query(store, [id](Connection& c) { return get_download(c, id); }, std::move(then));
}

void delete_download_job(const ProfileStore& store, int64_t id) {
  submit_db_write(store, [id](Connection& c) { return delete_download(c, id); });
}

void clear_finished_downloads_job(const ProfileStore& store) {
  submit_db_write(store, [](Connection& c) { return clear_finished_downloads(c); });
}

void fail_interrupted_downloads_job(const ProfileStore& store) {
  submit_db_write(store, [](Connection& c) { return fail_interrupted_downloads(c, stored_now_ms()); });
}

bool fail_interrupted_downloads_once(const ProfileStore& store) {
  if (!store.interrupted_downloads_failed || store.interrupted_downloads_failed->exchange(true)) return false;
  fail_interrupted_downloads_job(store);
  return true;
}

}  // namespace quorvel::store
