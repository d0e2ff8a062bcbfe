// The browser's MCP server entry ("quorvel", started as `<executable> mcp`) and its merge into an
// assistant's JSON configuration ("mcpServers"), leaving every other member as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::assistants {

inline constexpr std::string_view kEntryName = "quorvel";
inline constexpr std::string_view kSeparateProfileArg = "--separate-profile";
inline constexpr std::string_view kNotUnicode = "Executable path is not valid Unicode";
inline constexpr std::string_view kNotJson = "Existing configuration is not valid JSON; use manual setup";
inline constexpr std::string_view kNotObject = "Existing configuration must be a JSON object";
inline constexpr std::string_view kServersNotObject = "mcpServers must be an object";
inline constexpr std::string_view kDifferentEntry =
    "A different Quorvel connection already exists. Edit it manually or remove it in your AI client before "
    "installing.";

// The path as text, or "Executable path is not valid Unicode".
base::Result<std::string> executable_text(const std::filesystem::path& executable);

// {"args": ["mcp"], "command": executable, "type": "stdio"}; with `separate_profile` the args also carry
// "--separate-profile" (Cursor only).
base::Result<base::json> mcp_server_entry(const std::filesystem::path& executable, bool separate_profile = false);

// {"mcpServers": {"quorvel": entry}}.
base::json mcp_servers_document(const base::json& entry);

// The written form: two-space indentation, keys in ascending byte order, only the escapes JSON needs, and a
// final line feed when `final_newline`.
std::string written_json(const base::json& value, bool final_newline = true);

// Merges `entry` under "mcpServers"."quorvel" of `existing` and returns the whole new text. Refused, with
// "Existing configuration is not valid JSON; use manual setup", are texts that do not parse and texts whose
// rewrite would change a value: a repeated key, an integer beyond 64 bits, a number that is not exactly the
// double it would be written as. `cursor` lets an entry the browser wrote itself have its args updated.
base::Result<std::string> merge_mcp_json_config(std::string_view existing, const base::json& entry, bool cursor);

}  // namespace quorvel::assistants
