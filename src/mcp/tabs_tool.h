// The tabs tool: lists the window's tabs, and opens, closes or selects one for the session; every action
// ends with a fresh list. Selecting in the background makes the tab the session's working tab without
// changing the window's visible tab.
#pragma once

#include <string_view>

#include "base/json.h"
#include "mcp/session.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {

// Where "new" opens a tab without "url": a web search engine's home page.
inline constexpr std::string_view kDefaultStartAddress = "https://duckduckgo.com/";

ToolAnswer run_tabs_tool(McpSession& session, const base::json& arguments);

// The list lines for a "tabs" result: "- tab N [active]: title (address)" per tab.
std::string tab_list_lines(const base::json& tabs);

}  // namespace quorvel::mcp
