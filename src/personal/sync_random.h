// The one random source behind the salts, nonces and file names of encrypted snapshots. The product's
// library defines it over the operating system's entropy source; the tests' build of the library links a
// definition they can replace, so a test can seal with a fixed salt and nonce.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::personal::detail {

// Fills `out` in one request; false when the source fails (never a weaker fallback).
bool fill_sync_random(std::span<uint8_t> out);

}  // namespace quorvel::personal::detail
