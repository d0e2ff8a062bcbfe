// Reading one message (or batch) from an MCP server within bounds. The tree of a message is built only up
// to kMaxMessageValues values, and the tool list of a result ("result"."tools", in a batch too) is not built
// as a tree at all: each tool is built on its own as it is read and kept as its compact text, so a catalogue
// of many small tools is held in about its own size rather than in a tree ten or more times larger.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::connectors {

// The most values (each scalar, array and object) one message from a server may hold. A catalogue page of
// small tools holds about four values for every 50 bytes.
inline constexpr std::size_t kMaxMessageValues = 2'000'000;

inline constexpr std::string_view kPastValueBound = "holds more than";
inline constexpr std::string_view kPastDepthBound = "nested deeper than";

// The message, nested no deeper than base::kMaxJsonDepth; a tool list in it is a binary value (which no
// JSON text can make) of its tools' compact texts, one a line. The error's cause says which bound was passed.
base::Result<base::json> parse_server_message(std::string_view text);

// Whether a parse_server_message failure is one of its bounds rather than text that is not JSON.
bool is_past_message_bounds(const base::Error& error);

// The tools' texts of a tool list parse_server_message kept; none for any other value.
std::vector<std::string_view> kept_tool_texts(const base::json& kept);

}  // namespace quorvel::connectors
