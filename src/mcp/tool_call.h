// The entry of every "tools/call": the argument check against the tool's input schema, routing to the
// session the call works on, and the tool result with its "isError" (and browser_design's record).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "mcp/session.h"

namespace quorvel::mcp {

inline constexpr std::size_t kMaxDesignRecordBytes = 32000;

// What a tool handler answers: content items, or one failure text.
using ToolAnswer = std::expected<std::vector<base::json>, std::string>;

// {"type": "text", "text": text}
base::json text_content(std::string_view text);

// Checks `arguments` against `schema` (an "inputSchema"): types, "minimum" and "maximum", and the
// "max_chars" and "timeout_ms" rules; "max_chars" out of range is clamped in place. The failure message.
std::optional<std::string> check_tool_arguments(const base::json& schema, base::json& arguments);

// Numbers as the failure texts show them: shortest form, no exponent, no trailing ".0".
std::string format_bound(double value);

// The tool result for one call (never a protocol error).
base::json call_tool(McpSession& session, std::string_view name, const base::json& arguments);

}  // namespace quorvel::mcp
