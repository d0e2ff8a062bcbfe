/*
 * Reads one page of visits with a cursor and turns it into the message for the history panel.
 * query_history_page builds the SQL from the request, reads one row more than the page holds to
 * learn whether older visits exist, sets the cursor from the last row it keeps, and then looks up
 * the icons. history_results_message takes that result, or its error, and makes the JSON.
 */
#include "store/history_pages.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "store/favicons.h"
#include "store/suggestions.h"

namespace quorvel::store {

base::Result<HistoryPage> query_history_page(Connection& conn, const HistoryPageRequest& request) {
  const uint32_t limit = std::clamp<uint32_t>(request.limit, 1, kMaxHistoryPageRows);
  const std::vector<std::string> patterns = search_word_patterns(request.query);
  // A before_id without before_ms is ignored, as an id only has meaning inside its millisecond.
  const bool by_id = request.before_ms && request.before_id;

  // ?1 before_ms, ?2 limit + 1, ?3.. the words, then the visit id of the cursor.
  const int id_param = 3 + static_cast<int>(patterns.size());
  std::string sql;
  // Both SELECT lists must keep the same column order, because the loop below reads the columns by
  // position.
  if (patterns.empty()) {
    sql = "SELECT u.url, u.title, u.host, v.visited_ms, v.id FROM visits v JOIN urls u ON u.id = v.url_id "
          "WHERE v.visited_ms ";
  } else {
    // CROSS JOIN keeps urls as the outer loop, so the word filter runs once per address.
    sql = "SELECT u.url, u.title, u.host, v.visited_ms, v.id FROM urls u CROSS JOIN visits v ON v.url_id = u.id "
          "WHERE v.visited_ms ";
  }
  if (by_id) {
    // With the cursor (1000, 7), a visit at 999 matches whatever its id, and one at 1000 matches
    // with id 6 but not 7.
    sql += "<= ?1 AND (v.visited_ms < ?1 OR v.id < ?" + std::to_string(id_param) + ")";
  } else {
    sql += "< ?1";
  }
  if (!patterns.empty()) sql += history_search_word_filter(patterns.size(), 3, request.include_page_text);
  sql += " ORDER BY v.visited_ms DESC, v.id DESC LIMIT ?2";

  HistoryPage page;
  {
    auto stmt = conn.cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    (*stmt)->bind(1, request.before_ms.value_or(std::numeric_limits<int64_t>::max()));
    (*stmt)->bind(2, static_cast<int64_t>(limit) + 1);
    for (std::size_t i = 0; i < patterns.size(); ++i) (*stmt)->bind(static_cast<int>(i + 3), patterns[i]);
    if (by_id) (*stmt)->bind(id_param, *request.before_id);
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      page.rows.push_back({(*stmt)->column_text(0), (*stmt)->column_text(1), (*stmt)->column_text(2),
                           (*stmt)->column_int64(3), (*stmt)->column_int64(4)});
    }
  }

  // Example with a limit of 3: for times 900, 800, 700 and an extra 700, the page is cut to 900
  // and 800, and the next one starts with both visits at 700. If all four were at 700, the page
  // would keep three rows and the cursor the id of the third.
  if (page.rows.size() > limit) {
    const int64_t boundary = page.rows[limit].visited_ms;
    page.rows.resize(limit);
    // End the page on a millisecond boundary unless every row shares the boundary's millisecond; the id in
    // the cursor then carries the reader on inside that millisecond.
    std::size_t keep = page.rows.size();
    while (keep > 0 && page.rows[keep - 1].visited_ms == boundary) --keep;
    if (keep > 0) page.rows.resize(keep);
    page.next_before_ms = page.rows.back().visited_ms;
    page.next_before_id = page.rows.back().visit_id;
  }

  // A set, so that each host is looked up once however many rows name it. A host without an icon
  // is left out of the map, but a failed lookup fails the page.
  std::set<std::string> hosts;
  for (const auto& row : page.rows) hosts.insert(row.host);
  for (const std::string& host : hosts) {
    auto stmt = conn.cached(kFaviconReadSql);
    if (!stmt) return std::unexpected(stmt.error());
    (*stmt)->bind(1, host);
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (*row) page.icons.emplace(host, (*stmt)->column_text(0));
  }
  return page;
}

base::json unavailable_history_results(const base::json* req) {
  base::json m = base::json::object();
  m["type"] = "history.results";
  m["items"] = base::json::array();
  m["next_before_ms"] = nullptr;
  m["unavailable"] = true;
  if (req) m["req"] = *req;
  return m;
}

base::json history_results_message(const base::Result<HistoryPage>& page, const base::json* req) {
  if (!page) {
    std::string line = "history search failed: " + page.error().to_string() + "\n";
    std::fputs(line.c_str(), stderr);
    return unavailable_history_results(req);
  }
  base::json m = base::json::object();
  m["type"] = "history.results";
  base::json items = base::json::array();
  for (const auto& row : page->rows) {
    items.push_back({{"url", row.url}, {"title", row.title}, {"host", row.host}, {"visited_ms", row.visited_ms}});
  }
  m["items"] = std::move(items);
  base::json icons = base::json::object();
  for (const auto& [host, data_url] : page->icons) icons[host] = data_url;
  m["icons"] = std::move(icons);
  // Both cursor fields are present even on the last page, where they are null.
  m["next_before_ms"] = page->next_before_ms ? base::json(*page->next_before_ms) : base::json(nullptr);
  m["next_before_id"] = page->next_before_id ? base::json(*page->next_before_id) : base::json(nullptr);
  if (req) m["req"] = *req;
  return m;
}

// The reply gets only the page, so the caller must keep the request's "req" itself for
// history_results_message.
void query_history_page_job(const ProfileStore& store, HistoryPageRequest request, HistoryPageReply then) {
  submit_db_query(store, [request = std::move(request)](Connection& c) { return query_history_page(c, request); },
                  std::move(then));
}

}  // namespace quorvel::store
