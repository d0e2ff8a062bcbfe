// The download's part file written and hashed on a thread of its own, so the transfer never waits for the
// disk or the digest; what is queued is bounded, so a slow disk slows the transfer instead of filling memory.
#pragma once

#include <sodium.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "update/minisign.h"

namespace quorvel::update {

inline constexpr std::size_t kMaxQueuedDownloadBytes = 8 << 20;
inline constexpr std::size_t kDownloadChunkBytes = 1 << 20;

class PartWriter {
 public:
  // Writes to `fd` (not owned); the system's text when the thread cannot start.
  static Outcome<std::unique_ptr<PartWriter>> start(int fd);
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // Queues a copy of `piece`, waiting while too much is queued; false once a write has failed.
  bool add(std::string_view piece);
  // Waits until everything queued is written: the BLAKE2b-512 digest of all of it, or the write's error.
  Outcome<std::array<uint8_t, 64>> finish();

 private:
  explicit PartWriter(int fd);
  void run();

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool closing_ = false;
  std::string error_;
  crypto_generichash_state hash_;
  std::thread thread_;
};

}  // namespace quorvel::update
