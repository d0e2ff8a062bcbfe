// The steps of start-up after the context is built, and of shut-down, that call into later subsystems
// through their slots (shell/core/services.h), in the order the browser needs them.
#pragma once

#include <optional>
#include <string>

#include "shell/core/context.h"

namespace quorvel::shell {

// After the context is built: the session is restored (with the command-line address), then the
// instances (the Personal instance activated when an address was given), the corrections and site rules
// are read, the restored instance is made current, the update check is scheduled and the continuity state
// loaded.
void run_restore_steps(BrowserContext& ctx, const std::optional<std::string>& url);

// Adds the exit steps: every instance's session saved, then the agent's control files removed.
void install_exit_steps(BrowserContext& ctx);

}  // namespace quorvel::shell
