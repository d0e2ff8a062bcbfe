// The tool catalogue of a session ("tools/list" with cursors) and one tool call ("tools/call", with the
// protocol's input-required exchange). Every object produced keeps its members in byte order of the keys.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "base/json.h"
#include "connectors/session.h"

namespace quorvel::connectors {

inline constexpr int kMaxInputRequiredRounds = 10;
inline constexpr std::chrono::milliseconds kInputRequiredWaits[] = {std::chrono::milliseconds(50), std::chrono::milliseconds(100),
                                                                   std::chrono::milliseconds(200), std::chrono::milliseconds(250)};

// A catalogue longer than these is refused: a server that pages for ever (or sends huge pages) would
// otherwise hold the command's memory until its time bound.
inline constexpr std::size_t kMaxToolPages = 1000;
inline constexpr std::size_t kMaxCatalogueBytes = 16u << 20;

// A catalogue held in about its own size: its tools' compact texts, one a line (compact JSON has no raw
// line feed), in the server's order.
struct ToolCatalogue {
  std::vector<uint8_t> lines;
  std::size_t count = 0;
  std::string_view text() const { return {reinterpret_cast<const char*>(lines.data()), lines.size()}; }
};

// Every page of the catalogue, each tool checked as it is taken.
base::Result<ToolCatalogue> list_all_tools(ConnectorSession& session, const Cancel& cancel);

// The tool object of one catalogue entry: name, inputSchema and the members the server gave.
base::Result<base::json> tool_object(const base::json& tool);
// The call result object of a "tools/call" result.
base::json call_result_object(const base::json& result);

base::Result<base::json> call_connector_tool(ConnectorSession& session, const std::string& name,
                                             std::span<const std::string> approvals, const std::string& tool,
                                             const base::json& arguments, const Cancel& cancel);

}  // namespace quorvel::connectors
