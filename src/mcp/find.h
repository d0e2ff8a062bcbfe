// browser_find: turns what the user said (an instance name, words of a title, a page address or host name,
// a tab number) into exactly one browser target from the windows inventory, or a coded reason why not.
// Several matching tabs are never narrowed down by focus or order: the assistant must ask the user.
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {

// The lookup over an inventory object (as list_browser_windows makes it) for the tool's arguments.
base::json find_in_inventory(const base::json& inventory, const base::json& arguments);

// Reads the inventory (scoped by "browser" when it is a text) and answers one text item with the record.
ToolAnswer find_browser_tab(const base::json& arguments);

base::json selection_error(std::string_view code, std::string_view hint, std::vector<base::json> candidates);

}  // namespace quorvel::mcp
