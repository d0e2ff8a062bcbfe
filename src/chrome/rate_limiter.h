// Sliding-window admission over monotonic time stamps: an attempt is admitted when fewer than `limit`
// admitted attempts happened in the `window` before it. A plain value owned by one handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace quorvel::chrome {

class RateLimiter {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // The stamp storage is made for `limit` entries here, so `allow` never allocates.
  RateLimiter(std::chrono::nanoseconds window, std::size_t limit);

  // Drops stamps at least `window` old (a stamp later than `now` has age zero and stays), then admits and
  // stamps `now` when fewer than `limit` remain. A refused attempt leaves no stamp.
  bool allow(Instant now);

  std::size_t size() const { return count_; }

 private:
  std::vector<Instant> ring_;  // oldest at head_
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::chrono::nanoseconds window_;
};

// The limiters of a page web view.
inline constexpr std::size_t kPageMessagesPerSecond = 40;
inline constexpr std::size_t kLargePageMessagesPerSecond = 2;
inline constexpr std::size_t kPopupsPerTenSeconds = 3;

}  // namespace quorvel::chrome
