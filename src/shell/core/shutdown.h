// Shut-down: every way out of the browser (closing the main window, Quit in the menu or Ctrl+Q, SIGTERM,
// SIGINT, SIGHUP, an update that asks to quit) comes through here, so the exit steps always run.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

// Runs the exit steps in order (sessions and instances, then the control files, as their subsystems add
// them), writes a state save that is still waiting, and ends the loop with status 0. Runs once.
void shut_down(BrowserContext& ctx);

}  // namespace quorvel::shell
