// The tools that change how the browser sees the conversation: the session's name and task
// (browser_session), the controlling model and its usage (browser_set_controller), the task's tab budget
// (browser_resource_budget) and the browser's isolated instances (browser_instances).
#pragma once

#include "base/json.h"
#include "mcp/session.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {

inline constexpr uint64_t kMaxTabBudget = 128;
inline constexpr std::size_t kMaxInstanceNameChars = 60;

ToolAnswer run_session_tool(McpSession& session, const base::json& arguments);
ToolAnswer run_set_controller_tool(McpSession& session, const base::json& arguments);
ToolAnswer run_resource_budget_tool(McpSession& session, const base::json& arguments);
ToolAnswer run_instances_tool(McpSession& session, const base::json& arguments);

// An instance name the browser may be asked to create: 1 to 60 characters once trimmed, no control
// character anywhere.
bool is_instance_name(std::string_view name);

}  // namespace quorvel::mcp
