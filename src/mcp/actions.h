// The page action tools (click, hover, select, reload, navigate, back, forward, type, press) and their
// report: a lead line, the browser's notes in a fixed order, the action's duration and, unless the output
// mode is "none", a snapshot of the tab the action ran in; and the batch and script tools.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "mcp/session.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {

enum class OutputMode { full, changed, viewport, none };

// The call's "output" ("full" when absent or null), or the refusal text.
std::expected<OutputMode, std::string> read_output_mode(const base::json& arguments);
std::string_view output_mode_name(OutputMode mode);

// The failure a navigation-like result stands for (a navigation error without Quorvel's error page, or a
// time-out), or nothing.
std::optional<std::string> check_navigation_outcome(const base::json& result);

// Whether `tool` is one of the single page actions.
bool is_page_action(std::string_view tool);
// Runs one single page action; `tool` must satisfy is_page_action.
ToolAnswer run_page_action(McpSession& session, std::string_view tool, const base::json& arguments);

ToolAnswer run_batch_tool(McpSession& session, const base::json& arguments);
ToolAnswer run_script_tool(McpSession& session, const base::json& arguments);

}  // namespace quorvel::mcp
