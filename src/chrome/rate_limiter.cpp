#include "chrome/rate_limiter.h"

namespace quorvel::chrome {

RateLimiter::RateLimiter(std::chrono::nanoseconds window, std::size_t limit) : ring_(limit), window_(window) {}

bool RateLimiter::allow(Instant now) {
  while (count_ > 0) {
    Instant oldest = ring_[head_];
    auto age = oldest > now ? std::chrono::nanoseconds(0) : now - oldest;
    if (age < window_) break;
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  if (count_ >= ring_.size()) return false;
  ring_[(head_ + count_) % ring_.size()] = now;
  ++count_;
  return true;
}

}  // namespace quorvel::chrome
