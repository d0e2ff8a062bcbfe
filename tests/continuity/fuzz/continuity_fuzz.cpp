// The continuity fuzz target. LLVMFuzzerTestOneInput is the libFuzzer entry point; the main below is the
// driver scripts/fuzz-continuity uses with AFL++: one input per run, from the file named on the command line
// or from standard input. With QUORVEL_FUZZ_WRITE_SEEDS set to a folder it writes the seed inputs there.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::continuity::fuzz::run_one(data, size);
  return 0;
}

#ifndef QUORVEL_FUZZ_LIBFUZZER
int main(int argc, char** argv) {
  if (const char* dir = std::getenv("QUORVEL_FUZZ_WRITE_SEEDS")) {
    int n = 0;
    for (const std::string& seed : quorvel::continuity::fuzz::seed_inputs()) {
      std::ofstream out(std::string(dir) + "/seed-" + std::to_string(n++), std::ios::binary);
      out << seed;
    }
    return 0;
  }
  std::string input;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    input.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    input.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}
#endif
