// The history panel's pages: visits newest first, one page at a time, optionally narrowed by search words
// (and by the stored page text when content search is on), with the icon of each host on the page.
//
// Paging is by a cursor, not an offset. Visits are ordered by (visited_ms, visit id), both descending, and
// the cursor is the position of a page's last visit: next_before_ms together with next_before_id. A page
// still ends on a millisecond boundary where it can, so a reader that sends back only next_before_ms never
// loses a visit unless more than a page of visits share one millisecond; with next_before_id as well, none
// is ever skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr uint32_t kMaxHistoryPageRows = 500;

struct HistoryPageRequest {
  std::optional<int64_t> before_ms;
  // Only with before_ms: visits of that millisecond whose id is below this one are still to come.
  std::optional<int64_t> before_id;
  std::string query;
  uint32_t limit = 100;  // 0 is read as 1, above 500 as 500
  bool include_page_text = false;
};

struct HistoryPageRow {
  std::string url;
  std::string title;
  std::string host;
  int64_t visited_ms = 0;
  int64_t visit_id = 0;
  friend bool operator==(const HistoryPageRow&, const HistoryPageRow&) = default;
};

struct HistoryPage {
  std::vector<HistoryPageRow> rows;
  // Absent when there is no older page.
  std::optional<int64_t> next_before_ms;
  std::optional<int64_t> next_before_id;
  std::map<std::string, std::string> icons;  // host -> data URL, for the page's hosts that have one
};

base::Result<HistoryPage> query_history_page(Connection& conn, const HistoryPageRequest& request);

// {"type":"history.results","items":[{"host","title","url","visited_ms"}...],"icons":{...},
//  "next_before_ms": n or null, "next_before_id": n or null} with the request's "req" when it had one. On an
// error, writes "history search failed: ..." to standard error and gives the unavailable result.
base::json history_results_message(const base::Result<HistoryPage>& page, const base::json* req);
// {"type":"history.results","items":[],"next_before_ms":null,"unavailable":true} with the "req".
base::json unavailable_history_results(const base::json* req);

using HistoryPageReply = std::move_only_function<void(ContextRef, base::Result<HistoryPage>)>;
void query_history_page_job(const ProfileStore& store, HistoryPageRequest request, HistoryPageReply then);

}  // namespace quorvel::store
