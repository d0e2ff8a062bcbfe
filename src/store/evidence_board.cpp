/*
 * Keeps JSON items in the evidence_board table and answers each change with the board as it then
 * stands. Saving, removing and clearing all end in list_board_items, so a caller can replace its
 * copy with the result. Saving does its write, its trim and that read in one transaction. The id
 * and time are also held in columns of their own, for matching and sorting.
 */
#include "store/evidence_board.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace quorvel::store {

base::Result<std::vector<base::json>> list_board_items(Connection& conn) {
  // The 200 here, the 200 in the trim of save_board_item and kMaxBoardItems are separate literals
  // and must change together.
  auto stmt = conn.prepare("SELECT item FROM evidence_board ORDER BY saved_ms DESC, id LIMIT 200");
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<base::json> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto item = base::parse_json(stmt->column_text(0));
    if (!item) return std::unexpected(item.error().wrapped("reading a saved board item"));
    out.push_back(std::move(*item));
  }
  return out;
}

base::Result<std::vector<base::json>> save_board_item(Connection& conn, const base::json& item) {
  // A row without an id could never be removed again, and would be one more than the cap allows.
  if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) {
    return base::fail("invalid board item: it has no string id");
  }
  const std::string id = item["id"].get<std::string>();
  std::optional<int64_t> saved_ms;
  if (item.contains("saved")) {
    const auto& saved = item["saved"];
    // An unsigned value is checked before the cast: 9223372036854775808 is one above the int64_t
    // maximum and leaves saved_ms empty instead of wrapping to a negative time.
    if (saved.is_number_integer() && saved.is_number_unsigned()) {
      if (saved.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        saved_ms = static_cast<int64_t>(saved.get<uint64_t>());
      }
    } else if (saved.is_number_integer()) {
      saved_ms = saved.get<int64_t>();
    }
  }
  const std::string text = base::dump_compact(item);
  return with_transaction(conn, [&]() -> base::Result<std::vector<base::json>> {
    auto upsert = conn.prepare(
        "INSERT INTO evidence_board (id,item,saved_ms) VALUES (?1,?2,?3) "
        "ON CONFLICT(id) DO UPDATE SET item=excluded.item,saved_ms=excluded.saved_ms");
    if (!upsert) return std::unexpected(upsert.error());
    upsert->bind(1, id).bind(2, text).bind(3, saved_ms);
    if (auto ran = upsert->run(); !ran) return std::unexpected(ran.error());
    // By rowid, so that rows an earlier release stored without an id cannot lift the cap.
    if (auto ran = conn.exec(
            "DELETE FROM evidence_board WHERE rowid NOT IN "
            "(SELECT rowid FROM evidence_board ORDER BY saved_ms DESC,id LIMIT 200)");
        !ran) {
      return std::unexpected(ran.error());
    }
    // The item just saved is missing from this list when 200 others sort before it, since the trim
    // has then already deleted it.
    return list_board_items(conn);
  });
}

// An id that matches no row is not an error: nothing is deleted and the unchanged board comes
// back.
base::Result<std::vector<base::json>> remove_board_item(Connection& conn, const std::string& id) {
  auto stmt = conn.prepare("DELETE FROM evidence_board WHERE id=?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error());
  return list_board_items(conn);
}

base::Result<std::vector<base::json>> clear_board_items(Connection& conn) {
  if (auto ran = conn.exec("DELETE FROM evidence_board"); !ran) return std::unexpected(ran.error());
  return list_board_items(conn);
}

}  // namespace quorvel::store
