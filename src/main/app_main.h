// The process entry: reads the command line once and runs a sub-command, the MCP server or the browser
// under an optionally named, locked profile. A failure prints "error: " and the error on standard error.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "main/commands.h"

namespace quorvel::main {

// Returns the process exit status: 0 when the chosen path succeeded, 1 after printing its error.
int app_main(int argc, char** argv, const CommandTable& table);
int app_main(std::vector<std::string> args, const CommandTable& table);

}  // namespace quorvel::main
