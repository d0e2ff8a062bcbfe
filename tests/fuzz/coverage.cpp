// Coverage for libFuzzer from GCC's instrumentation. GCC calls __sanitizer_cov_trace_pc at the start of
// every basic block; the pair (previous block, this block) picks one of kSlots counters, which libFuzzer
// reads as the counters of one module (its table of addresses holds the first block seen in each slot, so
// -print_pcs names real code). Float comparisons from -fsanitize-coverage=trace-cmp are not used.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* pcs_begin, const uintptr_t* pcs_end);
}

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 17;
alignas(4096) uint8_t g_counters[kSlots];
uintptr_t g_pcs[2 * kSlots];  // (address, flags) per slot
thread_local uintptr_t g_previous = 0;

__attribute__((constructor, no_sanitize_coverage)) void register_counters() {
  __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kSlots);
  __sanitizer_cov_pcs_init(g_pcs, g_pcs + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined)) void
__sanitizer_cov_trace_pc() {
  const uintptr_t pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const uintptr_t here = (pc >> 4) ^ (pc << 8);
  const std::size_t slot = (here ^ g_previous) & (kSlots - 1);
  ++g_counters[slot];
  if (g_pcs[2 * slot] == 0) g_pcs[2 * slot] = pc;
  g_previous = here >> 1;
}

extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
