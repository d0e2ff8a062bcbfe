// A peer device's bytes: dispatch requests, envelopes to open, hand-off plaintexts, and headers and
// plaintexts sealed and signed afresh with test keys so mutations reach the decryption and the payload
// reader. The body (tests/continuity/fuzz) checks its invariants and is shared with the unit test that
// replays its findings. With QUORVEL_FUZZ_WRITE_SEEDS=DIR the seeds, made with the fixture's keys, are
// written into DIR first.
#include <cstdlib>
#include <fstream>
#include <string>

#include "continuity/fuzz/fuzz_body.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("QUORVEL_FUZZ_WRITE_SEEDS")) {
    int n = 0;
    for (const std::string& seed : quorvel::continuity::fuzz::seed_inputs())
      std::ofstream(std::string(dir) + "/seed-" + std::to_string(n++), std::ios::binary) << seed;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::continuity::fuzz::run_one(data, size);
  return 0;
}
