// The evidence board: findings the user saved explicitly, at most the 200 newest, each a JSON document.
// Every operation returns the whole board after the change, newest first (ties by id).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr int kMaxBoardItems = 200;

base::Result<std::vector<base::json>> list_board_items(Connection& conn);
// Stores or replaces the item by its string "id" (its integer "saved" is the time); trims to the 200
// newest. An item without a string id is refused, as one without an integer "saved" is; nothing changes.
base::Result<std::vector<base::json>> save_board_item(Connection& conn, const base::json& item);
base::Result<std::vector<base::json>> remove_board_item(Connection& conn, const std::string& id);
base::Result<std::vector<base::json>> clear_board_items(Connection& conn);

}  // namespace quorvel::store
