/*
 * Builds the table for the process that serves MCP: the server runs here, and the browser path is
 * refused with a pointer to quorvel.
 */
#include "main/commands.h"
#include "mcp/server.h"

namespace quorvel::main {

const CommandTable& mcp_commands() {
  static const CommandTable table{
      .subcommands = {},
      .mcp_server = mcp::run_mcp_server,
      .browser = {},
      .hand_over = [](std::span<const std::string>) -> base::Status {
        return base::fail("quorvel-mcp runs only the mcp command: use quorvel");
      },
  };
  return table;
}

}  // namespace quorvel::main
