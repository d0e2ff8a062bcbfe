// Clocks: wall-clock milliseconds for every stored time stamp, a monotonic clock for timers.
#pragma once

#include <cstdint>

namespace quorvel::base {

// Milliseconds since the Unix epoch.
int64_t now_ms();

// Milliseconds on a clock that never goes back; only differences mean anything.
int64_t monotonic_ms();

}  // namespace quorvel::base
