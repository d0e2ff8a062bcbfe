// The thirty tools the server offers, each built from its own entry (ui/mcp/tools.json) with the shared
// properties that its name and read-only flag call for.
#pragma once

#include <string_view>
#include <vector>

#include "base/json.h"

namespace quorvel::mcp {

// One MCP tool object: name, title, description, inputSchema {type, properties, required}, annotations and,
// for browser_design, its outputSchema.
base::json build_tool_definition(std::string_view name, std::string_view title, std::string_view description,
                                 base::json properties, const std::vector<std::string>& required, bool read_only);

// The catalogue, in its fixed order.
const base::json& mcp_tool_list();

// The tool object named exactly `name`, or null.
const base::json* find_tool(std::string_view name);

}  // namespace quorvel::mcp
