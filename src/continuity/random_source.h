// The one secure random source behind every draw of the continuity library (device keys, ephemeral keys,
// message and device identifiers, tokens). The library itself defines it over the operating system's
// source; the tests' build of the library links a definition they can replace instead.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::continuity::detail {

// Fills `out` from the secure random source in one request; false when the source fails.
bool fill_secure_random(std::span<uint8_t> out);

}  // namespace quorvel::continuity::detail
