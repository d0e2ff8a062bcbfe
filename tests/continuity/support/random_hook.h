// The tests' random source for the continuity library: by default the operating system's, or a function a
// test installs to make keys, ephemeral keys and identifiers deterministic or to make a draw fail. Only the
// tests' build of the library (quorvel_continuity_testing) has it; the product's draws cannot be replaced.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::continuity::testing {

// Fills `out`; false reports the source as failed.
using RandomSource = bool (*)(std::span<uint8_t> out);
// nullptr restores the operating system's source.
void set_random_source(RandomSource source);

}  // namespace quorvel::continuity::testing
