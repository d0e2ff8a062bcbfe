// Received hand-offs open in browser instances of their own: the shell's instance table, its instance
// commands and the current instance's tabs behind the continuity seam.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "handoff/browser_seams.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// The row of instance `id` as continuity reads it (Personal included, as data profile 0); none for an
// unknown instance or one that is being deleted.
std::optional<handoff::InstanceInfo> handoff_instance_info(const BrowserContext& ctx, uint64_t id);

// The seam over `ctx`, which must outlive it.
std::unique_ptr<handoff::HandoffInstances> make_handoff_instances(BrowserContext& ctx);

}  // namespace quorvel::shell
