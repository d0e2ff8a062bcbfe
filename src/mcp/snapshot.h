// The page snapshot as the assistant reads it: the Page, Title, Tab, Context and dialog lines, the browser's
// note and the outline in a fenced block; with "changed" output only the lines that differ from the tab's
// last snapshot of the same document, which each session remembers for up to 32 tabs.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "mcp/session.h"

namespace quorvel::mcp {

inline constexpr int kDefaultSnapshotChars = 30000;

// Sends "snapshot" for the arguments' "tab", "max_chars" and viewport choice and renders the result.
std::expected<std::string, std::string> run_snapshot_tool(McpSession& session, const base::json& arguments);

// The answer text for a snapshot result (never fails); remembers the full text of a numbered tab.
std::string render_snapshot_text(McpSession& session, const base::json& result, const base::json& arguments);

// What "changed" output shows in place of `current`: one block of removed then added lines between the
// common first and last lines, or `current` itself when that block would not be shorter.
std::string diff_snapshot_text(std::string_view previous, std::string_view current);

}  // namespace quorvel::mcp
