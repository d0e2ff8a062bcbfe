// Task cleanup: closes the tabs and idle instances a task opened, across every session of one connection,
// and leaves everything else alone (the user's tabs, pinned and protected tabs and their pop-ups, tabs the
// assistant asked to keep, other tasks' tabs, instances that still hold work). What is not done stays
// registered, so the next cleanup retries it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "agent/sessions.h"
#include "base/json.h"
#include "mcp/session.h"

namespace quorvel::mcp {

inline constexpr std::chrono::seconds kToolCleanupLimit{5};
inline constexpr std::chrono::seconds kReleaseCleanupLimit{1};

// The endpoints (by url) that did not answer in time during this exit: they are sent nothing more, so one
// window that accepts connections but never answers does not hold the exit once per bound target.
struct ExitMemory {
  std::set<std::string> timed_out;
};

// Cleans the task's tabs and instances in the tree under `root` within `limit`. The task is every session
// with the filter's provider and session id, or with its connection id when it has no session id, or every
// session without a filter. Answers {"closed", "failed", "instances_closed", "instances_kept", "kept"}.
base::json cleanup_task_everywhere(McpSession& root, const std::set<uint64_t>& keep, std::chrono::milliseconds limit,
                                   const std::optional<agent::Identity>& filter, ExitMemory* exit = nullptr);

}  // namespace quorvel::mcp
