// MCP over a local program's standard input and output: one JSON-RPC message per line. The program is
// started as registered (no shell), with a cleared environment holding only the base variables and the
// connector's pass_env names, in a process group of its own that never outlives the connection.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "connectors/mcp_client.h"
#include "connectors/registry.h"

namespace quorvel::connectors {

// The variables a local server may inherit, in this order, before the connector's own pass_env names.
inline constexpr std::string_view kStdioBaseEnv[] = {"PATH", "SystemRoot", "WINDIR", "HOME", "TMPDIR", "TEMP", "TMP"};

// The largest line a server may send (one message).
inline constexpr std::size_t kMaxStdioMessageBytes = 64u << 20;

// "NAME=value" entries for the child, from `environ`-style entries of this process.
std::vector<std::string> child_environment(std::span<const std::string> pass_env, char** environment);

// Starts the program; the error is the operating system's text.
base::Result<std::unique_ptr<Transport>> spawn_stdio_transport(const StdioConnector& connector);

// Ends every live server process group at once (SIGTERM, then SIGKILL after the grace): for the
// command's own SIGINT and SIGTERM.
void end_all_server_groups();

}  // namespace quorvel::connectors
