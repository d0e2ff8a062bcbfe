// Waiting for a page to settle after an action or a navigation: the operation timeout, the counters of a
// load-state record, and the settle wait that watches a tab's load state until a navigation has started and
// finished or a quiet period has passed, woken early by the page-event signal. Runs on the connection
// thread; every look at the tab is a main-thread round trip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "agent/requests.h"
#include "base/json.h"

namespace quorvel::agent {

inline constexpr int64_t kDefaultOperationTimeoutMs = 30000;
inline constexpr int64_t kMinOperationTimeoutMs = 100;
inline constexpr int64_t kMaxOperationTimeoutMs = 120000;
inline constexpr int64_t kNavigationStartWaitMs = 15000;
inline constexpr int64_t kQuietStartWaitMs = 700;
inline constexpr int64_t kWaitForLimitMs = 60000;
inline constexpr int64_t kWaitForPollMs = 25;
inline constexpr int64_t kSnapshotRereadMs = 100;

// How long a parsed new document waits for its remaining resources before it counts as settled.
inline constexpr int64_t kDocumentQuietMs = 500;
// How long a move of the address without a load is watched for the load that may follow it.
inline constexpr int64_t kMoveConfirmMs = 50;
inline constexpr std::string_view kResourcesPendingNote =
    "The document has loaded; some of its resources (images, frames or scripts) are still loading.";
inline constexpr std::string_view kStillLoadingNote = "The page is still loading. You can act on it anyway, or call wait_for.";
inline constexpr std::string_view kNotStartedNote =
    "The new page has not started loading yet; this is still the previous page. Call wait_for, or check the tab again.";
inline constexpr std::string_view kNoNewPageNote =
    "No new page started loading, so this is still the previous page. The address may be a download, or the "
    "server has not answered yet; check the tab again or call wait_for.";
inline constexpr std::string_view kNewTabBusyMessage =
    "The new tab is busy with another agent request. Select it and retry after that request finishes.";

// A main-thread operation and its answer.
using UiCall = std::function<CommandResult(std::string op, base::json args)>;

// "timeout_ms" kept within 100 and 120,000 ms; 30 s when it is not a non-negative integer.
int64_t operation_timeout_ms(const base::json& args);
// ("nav", "loads") of a record, each 0 unless an unsigned integer.
std::pair<uint64_t, uint64_t> nav_load_counters(const base::json& record);
base::json as_object_result(base::json value);

struct SettleParams {
  base::json tab;
  uint64_t nav_before = 0;
  uint64_t loads_before = 0;
  int64_t start_wait_ms = 0;
  int64_t timeout_ms = kDefaultOperationTimeoutMs;
  bool navigation_expected = false;
};
// The last load-state record, with "timed_out" and "note" when time ran out; or an error.
CommandResult settle_wait(const UiCall& ui, const SettleParams& params);

// The pause between two looks at a busy or expected page when no page event came: shorter for the first
// second, never past the timeout.
int64_t settle_pause_ms(int64_t elapsed_ms, bool busy_or_expected, int64_t timeout_ms);

}  // namespace quorvel::agent
