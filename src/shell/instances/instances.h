// shell/instances: the wiring of browser instances: create, show, close, delete, instances.json, the
// "instance." commands and summary. It builds on the core (shell/core) and src/instances.
//
// Browser instances in the shell: creating an instance with its own website data store, data folder,
// settings, database, session and tabs; showing one in the window; closing one; the instances table in
// "instances.json" (restored at start-up, written after every change and at exit); the chrome's
// "instance." commands and the agents' "instances" operation.
//
// For other subsystems the interface is small and declared in the core (shell/core/instance_access.h):
// `handle_instance_command` takes the same command objects as the chrome ("instance.new", "instance.select",
// ...), `activate_instance` shows an open instance, and `BrowserContext::visible_instance` / `instances` tell
// which instances exist and which one is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "shell/core/context.h"
#include "shell/core/instance_access.h"

namespace quorvel::shell {

inline constexpr std::string_view kPersonalName = "Personal";
inline constexpr std::string_view kAgentInstanceName = "Agent";

// Creates the open instance `id` named `name` on data profile `profile` and starts its work inside it (its
// session restored, its corrections and site rules queued, its assistant access applied), without showing
// it. The checks fail first, changing nothing; a later failure leaves the instance out of the table.
// With `defer_session`, the instance's saved tabs come back later (restore_deferred_session), so that a
// start with many saved instances shows its first page as soon as one alone would.
base::Status create_instance(BrowserContext& ctx, uint64_t id, const std::string& name, uint64_t profile,
                             bool defer_session = false);

// Restores the saved tabs of an instance created with a deferred session; nothing for any other.
void restore_deferred_session(BrowserContext& ctx, uint64_t id);

// The wait before each deferred instance's tabs come back, once the chrome is ready.
inline constexpr std::chrono::milliseconds kDeferredSessionSpacing{50};
void set_deferred_session_spacing(std::chrono::milliseconds spacing);

// Closes the open separate instance `id`, keeping its data: its running work is stopped, its session and
// settings are saved (with history off its website data is cleared first), its views, database thread,
// timers and control connection go, and its row stays as a closed one.
void close_instance(BrowserContext& ctx, uint64_t id);

// Writes "instances.json" in Personal's folder from the table, the shown instance and the next number.
base::Status save_instances_file(BrowserContext& ctx);

// Start-up: Personal's row named, the saved instances restored, the saved shown instance activated, the
// pending deletions scheduled.
void restore_instances(BrowserContext& ctx);
// Exit: every open instance is left as when it is closed (its settings and session saved, its website data
// cleared when history is off) in ascending id order, then "instances.json"; the clears are waited for.
void save_instances_on_exit(BrowserContext& ctx);

// The agents' "instances" operation ("list", "create", "cleanup").
std::expected<base::json, std::string> handle_instances_op(BrowserContext& ctx, const base::json& request);

void release_task_ownership(BrowserContext& ctx, uint64_t id);

// Posts {"type":"instances","instances": summary}, which passes the hidden-instance filter.
void post_instances_message(BrowserContext& ctx);

// Registers the "instance" namespace, the start-up and exit slots and the agents' operation.
void install_instances(BrowserContext& ctx);

}  // namespace quorvel::shell
