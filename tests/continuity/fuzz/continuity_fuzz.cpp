// The continuity fuzz target. LLVMFuzzerTestOneInput is the libFuzzer entry point; main is the driver that
// scripts/fuzz-continuity runs under AFL++:
//   continuity_fuzz FILE...   runs each file once (replaying findings, under AddressSanitizer too);
//   continuity_fuzz           under afl-fuzz, runs inputs in a persistent loop: one process serves many
//                             inputs, each from AFL++'s shared memory (or standard input without it);
//   QUORVEL_FUZZ_WRITE_SEEDS=DIR continuity_fuzz   writes the seed inputs into DIR.
// The loop uses AFL++'s runtime (afl-compiler-rt.o) when it is linked in; its symbols are weak, so a build
// without it (the sanitizer replay) only runs files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_body.h"

extern "C" {
__attribute__((weak)) int __afl_persistent_loop(unsigned int max_runs);
__attribute__((weak)) void __afl_manual_init(void);
__attribute__((weak)) extern unsigned char* __afl_fuzz_ptr;
__attribute__((weak)) extern unsigned int* __afl_fuzz_len;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::continuity::fuzz::run_one(data, size);
  return 0;
}

#ifndef QUORVEL_FUZZ_LIBFUZZER
namespace {

// afl-fuzz looks for these texts in the binary: the target runs a persistent loop, starts its fork server
// itself (after the fixture is built), and takes inputs from shared memory.
void mark_for_afl() {
  static volatile const char* persistent __attribute__((used));
  static volatile const char* deferred __attribute__((used));
  static volatile const char* shared_memory __attribute__((used));
  persistent = "##SIG_AFL_PERSISTENT##";
  deferred = "##SIG_AFL_DEFER_FORKSRV##";
  shared_memory = "##SIG_AFL_SHM_FUZZ##";
}

int run_files(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::string input((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("QUORVEL_FUZZ_WRITE_SEEDS")) {
    int n = 0;
    for (const std::string& seed : quorvel::continuity::fuzz::seed_inputs()) {
      std::ofstream out(std::string(dir) + "/seed-" + std::to_string(n++), std::ios::binary);
      out << seed;
    }
    return 0;
  }
  if (argc > 1) return run_files(argc, argv);
  if (__afl_persistent_loop == nullptr) {
    std::fprintf(stderr, "usage: continuity_fuzz FILE... (this build has no AFL++ runtime for a loop)\n");
    return 2;
  }
  mark_for_afl();
  // The fixture (keys, certificates, a sealed envelope) is made once, before the fork server starts.
  quorvel::continuity::fuzz::seed_inputs();
  __afl_manual_init();
  std::vector<uint8_t> buffer(1 << 20);
  while (__afl_persistent_loop(100000)) {
    if (__afl_fuzz_ptr != nullptr) {
      LLVMFuzzerTestOneInput(__afl_fuzz_ptr, *__afl_fuzz_len);
      continue;
    }
    ssize_t n = read(0, buffer.data(), buffer.size());
    if (n >= 0) LLVMFuzzerTestOneInput(buffer.data(), static_cast<size_t>(n));
  }
  return 0;
}
#endif
