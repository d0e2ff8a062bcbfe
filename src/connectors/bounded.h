// Runs work under a time bound on the monotonic clock: a watchdog triggers the work's Cancel when the
// bound passes (or when the command is interrupted), and every wait of the work gives up on it.
#pragma once

#include <chrono>
#include <functional>

#include <optional>
#include <string_view>

#include "base/error.h"
#include "connectors/cancel.h"

namespace quorvel::connectors {

// The command's own interruption (SIGINT, SIGTERM): every bounded run is cancelled with it.
Cancel& interruption();

// Runs `work` with a Cancel that triggers after `bound`, or with the enclosing bounded run of this thread
// (the interruption outside any); true in `timed_out` when this bound passed first.
void run_bounded(std::chrono::milliseconds bound, const std::function<void(const Cancel&)>& work, bool& timed_out);

inline constexpr std::string_view kOperationTimedOut = "Connector operation timed out";
inline constexpr std::string_view kInterrupted = "Interrupted";

// `work`'s result, or "Connector operation timed out" when the operation bound passes first.
template <typename T>
base::Result<T> within_operation_bound(const std::function<base::Result<T>(const Cancel&)>& work) {
  std::optional<base::Result<T>> result;
  bool timed_out = false;
  run_bounded(scaled(kOperationBound), [&](const Cancel& cancel) { result.emplace(work(cancel)); }, timed_out);
  if (interruption().triggered()) return base::fail(std::string(kInterrupted));
  if (timed_out) return base::fail(std::string(kOperationTimedOut));
  return std::move(*result);
}

}  // namespace quorvel::connectors
