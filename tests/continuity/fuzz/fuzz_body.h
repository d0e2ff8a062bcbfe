// The continuity fuzz target's body, shared by the fuzzer executable and the unit test that replays its
// seeds and every input the fuzzer has found.
//
// The first input byte picks what the rest feeds: 'd' a JSON request for dispatch, 'o' an envelope's JSON
// text opened with a fixed device's keys, 'p' a hand-off plaintext read and validated. Each checks the
// invariants it can (answers have one of the two shapes, an opened payload passes validation, a read
// hand-off survives writing and reading again) and aborts when one breaks.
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
