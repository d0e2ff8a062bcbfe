// Installs the "openai." and "claude." namespace handlers in the dispatcher.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

void install_provider_commands(BrowserContext& ctx);

}  // namespace quorvel::shell
