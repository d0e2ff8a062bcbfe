# The fuzzing build (scripts/fuzz, QUORVEL_LIBFUZZER=ON): every library compiled with AddressSanitizer,
# UBSan and GCC's coverage callbacks, and the targets under tests/fuzz linked with libFuzzer's runtime.
# GCC builds it because the project's C++ needs a newer clang than Debian's libFuzzer comes with; GCC's
# basic-block callback (trace-pc) feeds libFuzzer through tests/fuzz/coverage.cpp, and its comparison
# callbacks (trace-cmp) are libFuzzer's own. Only this build sees these flags.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "QUORVEL_LIBFUZZER builds with GCC (scripts/fuzz)")
endif()
set(QUORVEL_LIBFUZZER_RUNTIME "" CACHE FILEPATH "libFuzzer's runtime archive (libclang_rt.fuzzer-x86_64.a)")
if(NOT EXISTS "${QUORVEL_LIBFUZZER_RUNTIME}")
  message(FATAL_ERROR "QUORVEL_LIBFUZZER_RUNTIME must name libFuzzer's runtime archive")
endif()
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                    -fsanitize-coverage=trace-pc,trace-cmp)
add_link_options(-fsanitize=address,undefined)

# The runtime's own trace-pc callback only says that it no longer supports trace-pc; a copy of the archive
# with that symbol weak lets tests/fuzz/coverage.cpp's take its place.
set(QUORVEL_LIBFUZZER_ARCHIVE ${CMAKE_BINARY_DIR}/libfuzzer-runtime.a)
execute_process(COMMAND ${CMAKE_OBJCOPY} --weaken-symbol=__sanitizer_cov_trace_pc
                        ${QUORVEL_LIBFUZZER_RUNTIME} ${QUORVEL_LIBFUZZER_ARCHIVE}
                RESULT_VARIABLE weaken_failed)
if(weaken_failed)
  message(FATAL_ERROR "could not copy ${QUORVEL_LIBFUZZER_RUNTIME}")
endif()
