// The processor-time net of Document::parse (kParseTimeLimit) made adjustable for the parses of one thread,
// so that a test can make it fire without a page that takes long to read.
#pragma once

#include <chrono>
#include <optional>

namespace quorvel::html {

class ScopedParseTimeLimit {
 public:
  explicit ScopedParseTimeLimit(std::chrono::nanoseconds limit);
  ~ScopedParseTimeLimit();
  ScopedParseTimeLimit(const ScopedParseTimeLimit&) = delete;
  ScopedParseTimeLimit& operator=(const ScopedParseTimeLimit&) = delete;

 private:
  std::optional<std::chrono::nanoseconds> previous_;
};

}  // namespace quorvel::html
