// What the core and the other wirings ask of the browser instances: showing one, the user taking over from an
// agent's task, the chrome's "instance." commands and the process-wide Local Only. The instances wiring
// (shell/instances) keeps the instances and answers these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// Makes the open instance `id` the one shown in the window, and current. An unknown or closed id changes
// nothing.
void activate_instance(BrowserContext& ctx, uint64_t id);
// An agent or the user took over: the current instance's task owner is cleared and its task tabs retained.
void clear_task_ownership(BrowserContext& ctx);

// The chrome's "instance." commands: the whole command object; unknown commands are ignored.
void handle_instance_command(BrowserContext& ctx, const base::json& command);

// A session of `task` (none: of no task) begins on `tab`: the current instance, when another task opened it,
// and the tab, when another task opened it, are released.
void release_foreign_ownership(BrowserContext& ctx, std::optional<uint64_t> tab, const std::optional<std::string>& task);

// Local Only holds for the whole process while any open instance has it on; recomputed when an instance
// opens, closes or applies settings.
void recompute_local_only(BrowserContext& ctx);

}  // namespace quorvel::shell
