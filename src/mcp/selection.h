// Browser target selection: on which session a tool call runs. Calls without a "browser" run on the
// connection's own session until the conversation first names a target; the first call that names one
// binds it (up to 64 per connection), and from then on every page call must name its target, so the
// conversation never drifts to another window when the focus moves. Also answers browser_windows and
// browser_find, performs browser_attach, and routes task cleanup.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "mcp/session.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {

inline constexpr std::size_t kMaxChatTargets = 64;

// Picks the session (binding a new browser target on first use) and runs the tool on it.
ToolAnswer route_tool_call(McpSession& root, std::string_view name, const base::json& arguments);

// "keep_tabs": missing gives the empty set; otherwise an array of tab numbers (duplicates collapse).
std::expected<std::set<uint64_t>, std::string> parse_keep_tabs(const base::json& arguments);

// Whether a call's "session_id" differs from the identity's: any non-text differs exactly when the identity
// has a session id; a text differs when the identity has none or another.
bool session_id_differs(const base::json& value, const agent::Identity& identity);

// The first tab of a task-created instance whose window the target text names, searched in the root and
// every chat target.
std::optional<uint64_t> find_task_instance_tab(const McpSession& root, std::string_view target);

}  // namespace quorvel::mcp
