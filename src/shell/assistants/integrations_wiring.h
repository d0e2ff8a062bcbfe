// shell/assistants: the wiring of the "integrations." and "terminal." commands, the "openai." and "claude."
// provider commands. It builds on the core (shell/core) and src/assistants.
//
// The "integrations" commands in the browser: the window's tabs, instance and control connection for the
// Connect an assistant panel, and the install and export jobs on worker threads of their own.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

void install_integrations(BrowserContext& ctx);

}  // namespace quorvel::shell
