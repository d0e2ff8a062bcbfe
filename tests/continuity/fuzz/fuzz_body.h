// The continuity fuzz target's body, shared by the fuzzer executable and the unit test that replays its
// seeds and every input the fuzzer has found.
//
// The first input byte picks what the rest feeds: 'd' a JSON request for dispatch, 'o' an envelope's JSON
// text opened with a fixed device's keys, 'p' a hand-off plaintext read, validated and, when it passes,
// sealed and opened, 's' a header line and a plaintext that are sealed and signed afresh with the fixed
// sender's keys and opened, so that mutations of both reach the decryption and the payload reader. Each
// checks the invariants it can (answers have one of the two shapes, an opened payload passes validation
// and is exactly what the reader makes of the plaintext, a read hand-off survives writing and reading
// again, seal and open agree) and aborts when one breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::continuity::fuzz {

void run_one(const uint8_t* data, std::size_t size);

// Inputs that reach deep: requests for every operation and an envelope sealed for the fixed device.
std::vector<std::string> seed_inputs();

}  // namespace quorvel::continuity::fuzz
