// The evidence board's "board." commands in the dispatcher, over the current instance's active tab and
// profile database.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

void install_board_commands(BrowserContext& ctx);

}  // namespace quorvel::shell
