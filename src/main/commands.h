// The commands the process entry dispatches to: the sub-commands by name, the MCP server and the browser.
// Each entry takes its arguments and returns success or the error that the entry prints.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/scan/scan_command.h"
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
  // When set, the browser path (no sub-command, or an address and options) is given to it whole, before any
  // of it is read, instead of to `browser`: the command line hands it over to the browser executable.
  std::function<base::Status(std::span<const std::string> args)> hand_over;
};

// The command line's table (the `quorvel` executable): the offline commands run in this process; the browser
// path and a scan that asks a local model go to quorvel-browser (hand_over.h).
const CommandTable& commands();

// "scan", asking `local_check` for --ai and --local-model (without one they are refused).
base::Status run_scan(std::span<const std::string> args, const analysis::LocalVerdictFn& local_check);

// The commands after "scan" in every table: "eval", "features" and "corrections".
std::vector<SubCommand> offline_subcommands();

// The table of quorvel-connect (connect_commands.cpp): "connect" alone, which the command line hands over.
const CommandTable& connect_commands();

// The refusal of a command this build does not offer yet: "{what} is not available yet".
base::Error not_available_yet(std::string_view what);

// The table of quorvel-mcp (mcp_commands.cpp): the MCP server, which the command line hands "mcp" over to.
const CommandTable& mcp_commands();
// The executable that runs "mcp".
inline constexpr std::string_view kMcpExecutableName = "quorvel-mcp";

}  // namespace quorvel::main
