#include "connectors/run.h"
#include "main/commands.h"

namespace quorvel::main {

const CommandTable& connect_commands() {
  static const CommandTable table{
      .subcommands = {{"connect", connectors::run}},
      .mcp_server = [](std::span<const std::string>) -> base::Status {
        return base::fail(not_available_yet("quorvel mcp"));
      },
      .browser = {},
      // Anything but "connect" is the command line's or the browser's.
      .hand_over = [](std::span<const std::string>) -> base::Status {
        return base::fail("quorvel-connect runs only the connect command: use quorvel");
      },
  };
  return table;
}

}  // namespace quorvel::main
