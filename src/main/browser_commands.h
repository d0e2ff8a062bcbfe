// The command table of the browser executable (quorvel-browser, and quorvel-testing with its test hook):
// the offline commands with the local model's check, and the browser itself.
#pragma once

#include "main/commands.h"

namespace quorvel::main {

const CommandTable& browser_commands();

}  // namespace quorvel::main
