/*
 * Stores and reads one icon per host in the favicons table. Writing and reading both pass the host
 * through ascii_lower_host, so they meet at the same key whatever letter case the caller uses.
 * load_favicons is a loop over load_favicon, and the job functions queue these calls with strings
 * of their own, because the caller's may be gone when the job runs.
 */
#include "store/favicons.h"

#include "base/strings.h"

#include "store/stored_values.h"

namespace quorvel::store {

std::string ascii_lower_host(std::string_view host) {
  return base::ascii_lower(host);
}

base::Status store_favicon(Connection& conn, std::string_view host, std::string_view data_url, int64_t fetched_ms) {
  if (host.empty() || host.size() > kMaxFaviconHostBytes) return base::fail("bad favicon host");
  if (data_url.size() < kMinFaviconDataBytes || data_url.size() > kMaxFaviconDataBytes ||
      !data_url.starts_with("data:image/")) {
    return base::fail("bad favicon data");
  }
  auto stmt = conn.cached(
      "INSERT INTO favicons (host, data_url, fetched_ms) VALUES (?1, ?2, ?3) ON CONFLICT(host) DO UPDATE SET "
      "data_url = excluded.data_url, fetched_ms = excluded.fetched_ms");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, ascii_lower_host(host)).bind(2, data_url).bind(3, fetched_ms);
  return (*stmt)->run();
}

base::Result<std::optional<std::string>> load_favicon(Connection& conn, std::string_view host) {
  auto stmt = conn.cached(kFaviconReadSql);
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, ascii_lower_host(host));
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  // No row is a successful answer with an empty optional, which callers must tell apart from an
  // error.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>((*stmt)->column_text(0));
}

base::Result<std::vector<std::pair<std::string, std::string>>> load_favicons(Connection& conn,
                                                                             const std::vector<std::string>& hosts) {
  std::vector<std::pair<std::string, std::string>> out;
  // One query per entry: a host listed twice, or in two letter cases, gives two pairs with the
  // same key.
  for (const std::string& host : hosts) {
    auto icon = load_favicon(conn, host);
    if (!icon) return std::unexpected(icon.error());
    if (*icon) out.emplace_back(ascii_lower_host(host), std::move(**icon));
  }
  return out;
}

void store_favicon_job(const ProfileStore& store, std::string host, std::string data_url) {
  submit_db_write(store, [host = std::move(host), data_url = std::move(data_url)](Connection& c) {
    // The fetch time is taken when the job runs, not when it is queued.
    return store_favicon(c, host, data_url, stored_now_ms());
  });
}

// Both lambdas copy the host, because the evaluation order of arguments is unspecified and moving
// it into one could leave the other with an empty string. The reply gets the host as the caller
// spelled it, not lower-cased.
void load_favicon_job(const ProfileStore& store, std::string host, uint64_t tab_id, FaviconReply then) {
  submit_db_query(
      store, [host](Connection& c) { return load_favicon(c, host); },
      [host, tab_id, then = std::move(then)](ContextRef ctx, base::Result<std::optional<std::string>> icon) mutable {
        then(ctx, std::move(host), tab_id, std::move(icon));
      });
}

void load_favicons_job(const ProfileStore& store, std::vector<std::string> hosts, FaviconsReply then) {
  submit_db_query(store, [hosts = std::move(hosts)](Connection& c) { return load_favicons(c, hosts); },
                  std::move(then));
}

}  // namespace quorvel::store
