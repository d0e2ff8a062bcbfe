// Edge coverage for AFL++ from GCC's -fsanitize-coverage=trace-pc: GCC calls this at the start of every
// basic block; the pair (previous block, this block) marks one entry of AFL++'s map, as its own
// instrumentation does. scripts/fuzz-continuity compiles it and links it, with AFL++'s runtime (which maps
// __afl_area_ptr to the fuzzer's shared memory), into the fuzzing build; no CMake target builds it.
#include <cstdint>

extern "C" unsigned char* __afl_area_ptr;

namespace {
constexpr uintptr_t kMapMask = (1u << 16) - 1;  // AFL++'s default map of 65,536 entries
thread_local uintptr_t g_previous = 0;
}  // namespace

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  here = (here >> 4) ^ (here << 8);
  __afl_area_ptr[(here ^ g_previous) & kMapMask]++;
  g_previous = here >> 1;
}
