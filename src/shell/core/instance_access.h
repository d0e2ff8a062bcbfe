// What the core asks of the browser instances: showing one, and the user taking over from an agent's task.
// The instances wiring (shell/instances) keeps the instances and answers these.
#pragma once

#include <cstdint>

#include "shell/core/context.h"

namespace quorvel::shell {

// Makes the open instance `id` the one shown in the window, and current. An unknown or closed id changes
// nothing.
void activate_instance(BrowserContext& ctx, uint64_t id);
// An agent or the user took over: the current instance's task owner is cleared and its task tabs retained.
void clear_task_ownership(BrowserContext& ctx);

}  // namespace quorvel::shell
