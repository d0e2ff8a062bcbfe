// The leases by which MCP server processes keep a headless agent browser alive: one file per server in the
// profile's "mcp-leases" folder, named "<pid>.lease" and holding the server's start time. The MCP server
// writes its own; the browser's watchdog and every server read them and delete the stale ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.h"

namespace quorvel::agent {

inline constexpr std::string_view kMcpLeasesFolderName = "mcp-leases";
inline constexpr std::string_view kLeaseSuffix = ".lease";
inline constexpr std::size_t kMaxLeaseEntriesPerScan = 256;
// Start times come from the boot time plus the process's age; a stepped wall clock moves the boot time, so
// two readings of one process may differ by a second or two.
inline constexpr int64_t kStartTimeSlackSeconds = 2;

// "mcp-leases" in the current profile folder (beside "control.json"); none without a profile folder.
std::optional<std::filesystem::path> mcp_leases_dir();

struct LeaseCount {
  uint64_t live = 0;  // live leases, the caller's own left out when asked
  uint64_t seen = 0;  // ".lease" files looked at, live or not
};

// Looks at up to 256 entries of `folder`. A "<pid>.lease" file is live when that process exists and its
// start time matches the content (within the slack); every other ".lease" file is deleted. Entries with
// other names are left alone; a folder that cannot be read counts nothing.
LeaseCount count_live_mcp_leases(const std::filesystem::path& folder, bool skip_own, uint32_t own_pid);

// Whether a recorded start time names the process that now has that pid.
bool start_time_matches(int64_t recorded, int64_t now_reported);

// Writes this process's lease into `folder` (created 0700): "<pid>.lease" with its start time, written to
// a temporary name that does not end in ".lease" and renamed into place, so a reader never sees it half
// written. Clears stale leases first. Answers the lease's path.
base::Result<std::filesystem::path> write_mcp_lease(const std::filesystem::path& folder);

// The headless browser's watchdog (the body of the thread "quorvel-mcp-leases"): every 500 ms it counts the
// leases; once none has been live for 3 seconds after a live one was seen (60 seconds when none ever was),
// it calls `quit` once and returns.
void headless_idle_watchdog(const std::filesystem::path& folder, const std::function<void()>& quit);

}  // namespace quorvel::agent
