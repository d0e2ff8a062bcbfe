// The design tool: geometry, computed styles, gaps and previewed edits from the browser's page ruler, with
// "help" answered here and the ruler's refusal on sign-in pages and protected forms given a code.
#pragma once

#include "base/json.h"
#include "mcp/session.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {

// The fixed description the "help" op answers.
base::json design_help();

ToolAnswer run_design_tool(McpSession& session, const base::json& arguments);

}  // namespace quorvel::mcp
