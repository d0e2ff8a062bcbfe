// The answer to a connection the control service cannot take because every connection thread is busy:
// a 503 with its reason, written without blocking the accept loop. The socket is then held open for a
// moment (at most kMaxLingering at a time, each up to kLingerMs) so the client reads the answer before
// the close, rather than a reset that would discard it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::agent {

inline constexpr std::size_t kMaxLingering = 64;
inline constexpr int64_t kLingerMs = 1000;
inline constexpr std::string_view kBusyReason =
    "The browser is busy with 32 requests. Try again when one of them has finished.";

// Answers `fd` with 503 and `kBusyReason`, then closes it (now, or after its linger). Takes `fd`.
void refuse_busy_connection(int fd);

}  // namespace quorvel::agent
