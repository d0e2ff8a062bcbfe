// The commands the process entry dispatches to: the sub-commands by name, the MCP server and the browser.
// Each entry takes its arguments and returns success or the error that the entry prints.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::main {

// A sub-command, given the arguments after its name.
using SubCommandFn = std::function<base::Status(std::span<const std::string> args)>;

struct SubCommand {
  std::string_view name;  // "scan", "eval", "features", "corrections", "connect"
  SubCommandFn run;
};

struct CommandTable {
  std::vector<SubCommand> subcommands;
  // The MCP server, given the rewritten "mcp" arguments ("--agent" first).
  std::function<base::Status(std::span<const std::string> args)> mcp_server;
  // The browser, given the one optional address from the command line; returns when it quits.
  std::function<base::Status(std::optional<std::string> url)> browser;
};

// The table of this build (commands.cpp, linked into the executable so that it can name every area).
const CommandTable& commands();

// The refusal of a command this build does not offer yet: "{what} is not available yet".
base::Error not_available_yet(std::string_view what);

}  // namespace quorvel::main
