// The answer to "initialize": protocol version, capabilities, server identity with its icon, and the usage
// instructions.
#pragma once

#include "base/json.h"
#include "mcp/session.h"

namespace quorvel::mcp {

inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

// The result for an "initialize" request's params; tells the session the client's title or name.
base::json initialize_result(McpSession& session, const base::json& params);

// The usage instructions sent in every answer.
std::string_view usage_instructions();

}  // namespace quorvel::mcp
