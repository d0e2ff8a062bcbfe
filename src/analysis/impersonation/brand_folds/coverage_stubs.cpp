// The fuzzing build compiles every library with coverage callbacks, which only the fuzz targets' runtime
// defines. The fold generator runs at build time and is no fuzz target: it takes callbacks that record
// nothing.
#include <cstdint>

#define QUORVEL_NO_COVERAGE extern "C" __attribute__((no_sanitize_coverage, visibility("default")))

QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_pc() {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_cmp1(uint8_t, uint8_t) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_cmp2(uint16_t, uint16_t) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_cmp4(uint32_t, uint32_t) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_cmp8(uint64_t, uint64_t) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_const_cmp1(uint8_t, uint8_t) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_const_cmp2(uint16_t, uint16_t) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_const_cmp4(uint32_t, uint32_t) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_const_cmp8(uint64_t, uint64_t) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_cmpf(float, float) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_cmpd(double, double) {}
QUORVEL_NO_COVERAGE void __sanitizer_cov_trace_switch(uint64_t, uint64_t*) {}
