// The tests' random source for encrypted snapshots: the operating system's by default, or one a test sets
// (a fixed salt and nonce, or a source that fails).
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::personal::testing {

using SyncRandomSource = bool (*)(std::span<uint8_t> out);

// nullptr brings back the operating system's source.
void set_sync_random_source(SyncRandomSource source);

// Sets a source for the scope and puts the operating system's back after it.
class ScopedSyncRandom {
 public:
  explicit ScopedSyncRandom(SyncRandomSource source) { set_sync_random_source(source); }
  ~ScopedSyncRandom() { set_sync_random_source(nullptr); }
  ScopedSyncRandom(const ScopedSyncRandom&) = delete;
  ScopedSyncRandom& operator=(const ScopedSyncRandom&) = delete;
};

}  // namespace quorvel::personal::testing
