// Cancellation tokens for background jobs that belong to one tab: starting a job takes a fresh token and
// cancels the tab's previous one; navigating or closing the tab cancels its token, and the job, which
// checks its token between steps, drops what it would have delivered. At most 16 tabs hold a running job.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quorvel::verdict {

using TabId = uint64_t;

struct JobToken {
  std::atomic<bool> cancelled{false};
};
using JobTokenRef = std::shared_ptr<JobToken>;

inline constexpr std::size_t kMaxTabsWithJobs = 16;

// A fresh token for the tab, the tab's previous one cancelled; none when 16 other tabs still run a job.
JobTokenRef tab_registry_acquire(TabId tab);
// Cancels and forgets the tab's current token; nothing when it has none.
void tab_registry_cancel(TabId tab);

// The error a job ends with when its token was cancelled.
inline constexpr const char* kStaleVisionJob = "Stale vision job cancelled";

}  // namespace quorvel::verdict
