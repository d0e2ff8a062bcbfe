// The tool dispatcher: the handler of each tool by name, run on the session that target selection chose,
// and the handlers of the tools that read a page or the browser without acting on it.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "mcp/session.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {

// Runs the tool's handler on `session`.
ToolAnswer dispatch_tool_call(McpSession& session, std::string_view name, const base::json& arguments);

// JSON as the answers show it indented: two spaces per level, members in byte order.
std::string indented_json(const base::json& value);

}  // namespace quorvel::mcp
