// The browser's MCP server entry in a TOML configuration ("mcp_servers"."quorvel", the coding CLI's
// config.toml). The TOML library reads and checks; it does not keep comments or layout, so the entry is
// spliced into the original text and the result is read again before it is accepted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::assistants {

inline constexpr std::string_view kNotToml = "Existing configuration is not valid TOML; use manual setup";
inline constexpr std::string_view kServersNotTable = "mcp_servers must be a table";

// The new text of `existing` with [mcp_servers.quorvel] (command, then args = ["mcp"]) added; the text
// itself when an entry with this command and exactly ["mcp"] is there already. Every byte outside the added
// lines is kept.
base::Result<std::string> merge_mcp_toml_config(std::string_view existing, const std::filesystem::path& executable);

// A TOML basic string: quotes, with backslash, quotation mark and control characters escaped.
std::string toml_string(std::string_view text);

}  // namespace quorvel::assistants
