// shell/update: the wiring of the self-update's schedule and "update." commands. It builds on the core
// (shell/core) and src/update.
//
// The self-update in the browser: the "update" chrome namespace, the start-up schedule and the settings
// hook, over a host that keeps the schedule in the Personal instance (its settings, its state.json, its
// timers), whichever instance is current when a command or a worker's outcome arrives.
#pragma once

#include <string>

#include <optional>

#include "app/settings.h"
#include "shell/core/context.h"
#include "shell/core/settings_commit.h"
#include "update/update_control.h"

namespace quorvel::shell {

// What the browser's own update does, unless a caller (a test of the wiring) gives other workers and says
// whether this installation can update itself.
struct UpdateWiringOptions {
  std::optional<update::UpdateWorkers> workers;
  std::optional<bool> supported;
};

// Registers the namespace and the schedule_update_check slot. The controller is made at first use.
void install_update(BrowserContext& ctx, const EventProxy& proxy, UpdateWiringOptions options = {});

// The key list the browser trusts in place of the built-in one; for the test build's hook, which sets it
// before the loop runs.
void replace_update_keys(std::string key_list);

}  // namespace quorvel::shell
