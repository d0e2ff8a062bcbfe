// The connect command's time bounds, on the monotonic clock. A test build may scale them through
// `connector_time_scale` (defined by the tests; the product has no definition, so the weak reference stays
// null and every bound is as named).
#pragma once

#include <chrono>

namespace quorvel::connectors {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

inline constexpr std::chrono::milliseconds kConnectBound{30'000};
inline constexpr std::chrono::milliseconds kOperationBound{60'000};
inline constexpr std::chrono::milliseconds kHttpConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kAuthorizationWait{300'000};
inline constexpr std::chrono::milliseconds kCallbackReadBound{10'000};
// How long the client's own messages (answers to the server's requests, the notice of a request given up)
// wait for the server to take them: a server that stops reading cannot hold the client past it.
inline constexpr std::chrono::milliseconds kOwnMessageBound{5'000};
// How long a closing stdio server has after SIGTERM before its process group is killed.
inline constexpr std::chrono::milliseconds kChildGrace{2'000};

// Test builds only: the factor every bound above is multiplied by (1.0 when absent).
double connector_time_scale() __attribute__((weak));

inline std::chrono::milliseconds scaled(std::chrono::milliseconds bound) {
  double factor = connector_time_scale != nullptr ? connector_time_scale() : 1.0;
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(bound.count()) * factor));
}

}  // namespace quorvel::connectors
