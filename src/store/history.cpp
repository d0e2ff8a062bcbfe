/*
 * Writes the urls and visits tables and keeps the counters in urls in step with the rows in
 * visits. A new visit adds to the counters, while a deletion by time recounts them from the visits
 * that remain. Each change of several statements runs in one transaction; WAL truncation and
 * VACUUM follow after it has ended, because SQLite cannot do either inside one. Icons are removed
 * last, since whether one is an orphan depends on the addresses still stored. The job functions
 * queue the same operations with arguments they own.
 */
#include "store/history.h"

#include <cstdio>
#include <set>

namespace quorvel::store {

namespace {

// Binds the arguments in the order given, the first to ?1. The comma fold runs left to right, so
// the order of the arguments must match the numbers in the SQL.
base::Status run_cached(Connection& conn, std::string_view sql, auto&&... binds) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  int i = 0;
  ((*stmt)->bind(++i, binds), ...);
  return (*stmt)->run();
}

}  // namespace

base::Status store_visit(Connection& conn, std::string_view url, std::string_view host, std::string_view title,
                         std::string_view transition, int64_t visited_ms) {
  return with_transaction(conn, [&]() -> base::Status {
    auto upsert = conn.cached(
        "INSERT INTO urls (url, host, title) VALUES (?1, ?2, ?3) ON CONFLICT(url) DO UPDATE SET "
        "host = excluded.host, title = CASE WHEN excluded.title <> '' THEN excluded.title ELSE urls.title END "
        "RETURNING id");
    if (!upsert) return std::unexpected(upsert.error());
    (*upsert)->bind(1, url).bind(2, host).bind(3, title);
    auto row = (*upsert)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return base::fail("query returned no rows");
    // The id is read before run(), while the statement still stands on the returned row.
    const int64_t id = (*upsert)->column_int64(0);
    if (auto done = (*upsert)->run(); !done) return done;

    if (auto ran = run_cached(conn, "INSERT OR IGNORE INTO visits (url_id, visited_ms, transition) VALUES (?1, ?2, ?3)",
                              id, visited_ms, transition);
        !ran) {
      return ran;
    }
    // Tells whether INSERT OR IGNORE added a row, so no other write may come between the two. For
    // a repeated visit the counters stay, but the host and title written above are kept.
    if (conn.changes() != 1) return {};
    // A comparison in SQLite is 1 or 0, so typed_count grows only for 'typed'. max() allows visits
    // to arrive out of order: one at 500 stored after one at 900 leaves last_visit_ms at 900.
    return run_cached(conn,
                      "UPDATE urls SET visit_count = visit_count + 1, typed_count = typed_count + (?2 = 'typed'), "
                      "last_visit_ms = max(last_visit_ms, ?3) WHERE id = ?1",
                      id, transition, visited_ms);
  });
}

// The title comparison avoids rewriting a row that already has this title. An address that is not
// stored matches nothing, and the call still succeeds.
base::Status update_title(Connection& conn, std::string_view url, std::string_view title) {
  return run_cached(conn, "UPDATE urls SET title = ?2 WHERE url = ?1 AND title <> ?2", url, title);
}

base::Status delete_orphan_favicons(Connection& conn) {
  return conn.exec("DELETE FROM favicons WHERE " + std::string(kOrphanFaviconCondition));
}

base::Status delete_history_url(Connection& conn, std::string_view url) {
  return with_transaction(conn, [&]() -> base::Status {
    // RETURNING hands back the host, which could not be looked up once the row is gone.
    auto del = conn.cached("DELETE FROM urls WHERE url = ?1 RETURNING host");
    if (!del) return std::unexpected(del.error());
    (*del)->bind(1, url);
    auto row = (*del)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    const std::string host = (*del)->column_text(0);
    if (auto done = (*del)->run(); !done) return done;
    // Runs after the address is deleted, which would otherwise still count as a user of its own
    // host. The condition is a chain of ANDs, so it can be appended without brackets.
    return run_cached(conn, "DELETE FROM favicons WHERE host = ?1 AND " + std::string(kOrphanFaviconCondition), host);
  });
}

// The two spans split time without overlap: for the value 1000, Before deletes a visit at 999 and
// From deletes one at 1000.
base::Status delete_visits_where(Connection& conn, VisitSpan span, int64_t value) {
  const char* sql = span == VisitSpan::Before ? "DELETE FROM visits WHERE visited_ms < ?1 RETURNING url_id"
                                              : "DELETE FROM visits WHERE visited_ms >= ?1 RETURNING url_id";
  return with_transaction(conn, [&]() -> base::Status {
    // A set, so that an address with many deleted visits is repaired once.
    std::set<int64_t> touched;
    {
      auto del = conn.prepare(sql);
      if (!del) return std::unexpected(del.error());
      del->bind(1, value);
      for (;;) {
        auto row = del->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        touched.insert(del->column_int64(0));
      }
    }
    if (touched.empty()) return {};
    for (int64_t id : touched) {
      // First tries to delete the address, which works only if it has no visit left; otherwise its
      // counters are rebuilt below. With visits at 100, 200 and 300, the first and last typed,
      // Before 250 leaves visit_count 1, typed_count 1 and last_visit_ms 300.
      auto gone = conn.cached("DELETE FROM urls WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM visits WHERE url_id = ?1)");
      if (!gone) return std::unexpected(gone.error());
      (*gone)->bind(1, id);
      if (auto ran = (*gone)->run(); !ran) return ran;
      if (conn.changes() > 0) continue;
      if (auto ran = run_cached(conn,
                                "UPDATE urls SET visit_count = (SELECT count(*) FROM visits WHERE url_id = ?1), "
                                "typed_count = (SELECT count(*) FROM visits WHERE url_id = ?1 AND transition = 'typed'), "
                                "last_visit_ms = coalesce((SELECT max(visited_ms) FROM visits WHERE url_id = ?1), 0) "
                                "WHERE id = ?1",
                                id);
          !ran) {
        return ran;
      }
    }
    return delete_orphan_favicons(conn);
  });
}

base::Status expire_old_visits(Connection& conn, int64_t cutoff_ms) {
  if (auto ok = delete_visits_where(conn, VisitSpan::Before, cutoff_ms); !ok) return ok;
  return truncate_wal(conn);
}

base::Status clear_history(Connection& conn, std::optional<int64_t> since_ms) {
  if (since_ms) {
    if (auto ok = delete_visits_where(conn, VisitSpan::From, *since_ms); !ok) return ok;
    return truncate_wal(conn);
  }
  auto cleared = with_transaction(conn, [&]() -> base::Status {
    if (auto ok = conn.exec("DELETE FROM visits; DELETE FROM urls; DELETE FROM site_zoom; "
                            "DELETE FROM verdict_corrections; DELETE FROM site_rules;");
        !ok) {
      return ok;
    }
    return delete_orphan_favicons(conn);
  });
  if (!cleared) return cleared;
  // The deletion is already committed here, so an error from VACUUM or the truncation does not
  // bring the rows back.
  if (auto ok = conn.exec("VACUUM"); !ok) return ok;
  return truncate_wal(conn);
}

// Unlike clear_history, this deletes the icons outright instead of looking for orphans, as the
// bookmarks that could keep them go too.
base::Status erase_browsing_data(Connection& conn) {
  auto erased = with_transaction(conn, [&]() -> base::Status {
    return conn.exec(
        "DELETE FROM visits; DELETE FROM urls; DELETE FROM site_zoom; DELETE FROM verdict_corrections; "
        "DELETE FROM site_rules; DELETE FROM downloads WHERE state != 'in_progress'; "
        "DELETE FROM bookmarks WHERE guid NOT IN ('favorites','other'); DELETE FROM favicons; "
        "DELETE FROM knowledge_edges; DELETE FROM knowledge_pages; DELETE FROM evidence_board;");
  });
  if (!erased) return erased;
  if (auto ok = conn.exec("VACUUM"); !ok) return ok;
  return truncate_wal(conn);
}

void store_visit_job(const ProfileStore& store, std::string url, std::string host, std::string title,
                     std::string transition, int64_t visited_ms) {
  submit_db_write(store, [url = std::move(url), host = std::move(host), title = std::move(title),
                          transition = std::move(transition), visited_ms](Connection& c) {
    return store_visit(c, url, host, title, transition, visited_ms);
  });
}

void update_title_job(const ProfileStore& store, std::string url, std::string title) {
  submit_db_write(store, [url = std::move(url), title = std::move(title)](Connection& c) {
    return update_title(c, url, title);
  });
}

void delete_history_url_job(const ProfileStore& store, std::string url) {
  submit_db_write(store, [url = std::move(url)](Connection& c) { return delete_history_url(c, url); });
}

void expire_old_visits_job(const ProfileStore& store, int64_t cutoff_ms) {
  submit_db_write(store, [cutoff_ms](Connection& c) { return expire_old_visits(c, cutoff_ms); });
}

bool expire_old_visits_once(const ProfileStore& store, int64_t now_ms) {
  // exchange() returns the earlier value, so of several callers just one sees false and goes on.
  // The flag is set before the job is queued: an expiry that fails is not tried again through this
  // function. A store without the flag queues nothing.
  if (!store.old_visits_expired || store.old_visits_expired->exchange(true)) return false;
  expire_old_visits_job(store, now_ms - kVisitRetentionMs);
  return true;
}

void clear_history_job(const ProfileStore& store, std::optional<int64_t> since_ms, base::json reply,
                       HistoryClearedReply then) {
  submit_db_query(
      store,
      [since_ms, reply = std::move(reply)](Connection& c) mutable {
        // The second field says what was asked for, not that it worked: it is true even when the
        // outcome is an error, so check the outcome first.
        return HistoryCleared{clear_history(c, since_ms), !since_ms.has_value(), std::move(reply)};
      },
      std::move(then));
}

void report_clear_history_failure(const base::Error& error) {
  std::string line = "clearing history failed: " + error.to_string() + "\n";
  std::fputs(line.c_str(), stderr);
}

void erase_browsing_data_job(const ProfileStore& store, StatusReply then) {
  submit_db_query(store, [](Connection& c) { return erase_browsing_data(c); }, std::move(then));
}

}  // namespace quorvel::store
