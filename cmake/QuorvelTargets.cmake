# lld links the executables about four times faster than the default linker (a link of shell_tests: 1.4
# against 5.9 s of processor time), which a build of some sixty executables feels; used when installed.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QUORVEL_HAVE_LLD)
if(QUORVEL_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()
# The debug information of some sixty executables that each link the whole shell came to 8 GB a build
# tree; compressed where they are linked, it keeps the tree a few gigabytes without compiling anew.
check_linker_flag(CXX -Wl,--compress-debug-sections=zlib QUORVEL_HAVE_COMPRESSED_DEBUG)
if(QUORVEL_HAVE_COMPRESSED_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()

# With QUORVEL_PCH the outside headers most files include (the standard library, nlohmann/json and fmt,
# and for the tests GoogleTest) are parsed once into a precompiled header that every library of src/ and
# every benchmark shares, and once more for the tests, which build unoptimised: a cold build on a small
# machine spends much of its time parsing them. ccache caches such compiles only with
# CCACHE_SLOPPINESS=pch_defines,time_macros (scripts/build sets it). Off, every file parses its own
# includes, as any tool that reads compile_commands.json does; so it is off by default, and CI builds
# (scripts/build with CI=true) turn it on.
option(QUORVEL_PCH "Precompile the outside headers most files include" OFF)
# CI builds the benchmarks only to know they still compile (they are run by hand, scripts/bench): unoptimised,
# they cost about half the processor time. Figures are only ever taken from an optimised build.
option(QUORVEL_BENCH_UNOPTIMISED "Build the benchmarks unoptimised" OFF)
set(quorvel_pch_headers
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring> <expected>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string>
  <string_view> <thread> <unordered_map> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
if(QUORVEL_PCH)
  # A header precompiled without _REENTRANT is refused by files that define it: every C++ file builds with
  # -pthread, as the flags of GLib and GTK already ask of most.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  # With the headers precompiled, GCC 12 inlines std::string differently, and its bounds checks on
  # __builtin_memcpy (-Warray-bounds, -Wstringop-overflow, -Wstringop-overread, -Wrestrict) then report
  # false "out of the bounds", "overflows" and "reading ... from a region" on plain string concatenations,
  # errors under -Werror.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    foreach(check array-bounds stringop-overflow stringop-overread restrict)
      add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-${check}>)
    endforeach()
  endif()
  add_library(quorvel_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(quorvel_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(quorvel_pch PRIVATE ${quorvel_pch_headers})
  add_library(quorvel_test_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
  target_link_libraries(quorvel_test_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads GTest::gtest)
  target_compile_options(quorvel_test_pch PRIVATE -O0)
  target_precompile_headers(quorvel_test_pch PRIVATE ${quorvel_pch_headers} <gtest/gtest.h>)
  if(QUORVEL_BENCH_UNOPTIMISED)
    add_library(quorvel_bench_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_anchor.cpp)
    target_link_libraries(quorvel_bench_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
    target_compile_options(quorvel_bench_pch PRIVATE -O0)
    target_precompile_headers(quorvel_bench_pch PRIVATE ${quorvel_pch_headers})
  endif()
endif()

# quorvel_use_pch(TARGET [TEST|BENCH]): the target's files start from the shared precompiled header (the
# tests' one with TEST, the unoptimised benchmarks' one with BENCH), when QUORVEL_PCH is on.
function(quorvel_use_pch target)
  if(NOT QUORVEL_PCH)
    return()
  endif()
  # The header is C++: C sources (generated resources) parse their own includes, and stay out of
  # batches, whose generated C file would look for a C header.
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  # The header was built with fmt's macros, which a target that links no fmt (a start-up benchmark) must
  # define all the same for it to be taken.
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
  if(ARGV1 STREQUAL "TEST")
    target_precompile_headers(${target} REUSE_FROM quorvel_test_pch)
  elseif(ARGV1 STREQUAL "BENCH")
    target_precompile_headers(${target} REUSE_FROM quorvel_bench_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM quorvel_pch)
  endif()
endfunction()

# quorvel_test_flags(TARGET): how every test executable builds: the tests' folders on the include path,
# the source, build and fixture folders as macros, unoptimised, and the tests' precompiled header. The code
# under test is optimised in its own libraries; the test files themselves spend their time waiting on it,
# and optimising gtest's expanded macros doubled what a small machine spends building the suite.
function(quorvel_test_flags target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE -O0)
  target_compile_definitions(${target} PRIVATE
    QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUORVEL_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  quorvel_use_pch(${target} TEST)
endfunction()

option(QUORVEL_UNITY_TESTS "Compile each test executable's files in batches" ON)
# The areas' files in batches too: a file of src/ spends most of its compile parsing the headers it shares
# with its neighbours (GTK and WebKitGTK's for the shell). Batches rebuild more for each edit, so only CI
# builds (scripts/build with CI=true) turn it on; the names a file keeps to itself are unique within its
# area so that any batch compiles.
option(QUORVEL_UNITY_AREAS "Compile each area's files in batches" OFF)
set(QUORVEL_UNITY_BATCH 8 CACHE STRING "Files compiled together in one batch")

# quorvel_area(NAME [SOURCES ...] [APART ...] DEPS ...): the static library quorvel_<NAME> of one folder
# under src/. Without SOURCES it takes every .cpp file of the folder and its subfolders except main.cpp, so
# adding a file needs no edit here. APART names the folder's files that are compiled on their own even in
# batches: each keeps a name to itself (a helper, a constant) that a neighbour also defines, and in one batch
# the two would clash or, with different parameters, one file's calls could quietly reach the other's.
function(quorvel_area name)
  cmake_parse_arguments(A "" "" "SOURCES;APART;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER A_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  endif()
  add_library(quorvel_${name} STATIC ${A_SOURCES})
  target_include_directories(quorvel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quorvel_${name} PUBLIC ${A_DEPS})
  quorvel_use_pch(quorvel_${name})
  if(QUORVEL_UNITY_AREAS)
    set_target_properties(quorvel_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH})
    target_compile_options(quorvel_${name} PRIVATE -Wno-subobject-linkage)
    if(A_APART)
      set_source_files_properties(${A_APART} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endif()
endfunction()

# The script that gives one test process a desktop session of its own (display, D-Bus, keyring, runtime and
# cache folders). Browser tests start through it, so no test shares a display, its focus or its buses.
set(QUORVEL_TEST_DISPLAY ${CMAKE_SOURCE_DIR}/scripts/with-test-display)

# quorvel_own_session(TARGET): every test CTest runs from this executable (and the listing of its cases)
# starts through QUORVEL_TEST_DISPLAY. GoogleTest's discovery and add_test take it from this property.
function(quorvel_own_session target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${QUORVEL_TEST_DISPLAY})
endfunction()

# quorvel_test(NAME [LABEL unit|e2e] [TIMEOUT s] [PROCESSORS n] [FIXTURES_REQUIRED f] [SOURCES ...] DEPS ...): one GoogleTest
# executable whose cases CTest discovers one by one, labelled so `ctest -L unit` and `ctest -L e2e` pick
# them. Without SOURCES it takes the folder's *_test.cpp files (not those under e2e/). PROCESSORS is how
# many of `ctest -j`'s slots each case takes: a case that runs a whole browser (its UI, web and network
# processes) keeps more than one core busy. FIXTURES_REQUIRED orders every case after the fixture's setup and
# before its cleanup. Every e2e case runs in a desktop session of its own (quorvel_own_session).
function(quorvel_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;PROCESSORS;FIXTURES_REQUIRED" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(QUORVEL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_UNITY_BATCH})
    # Each test file is included once, into its batch, so a fixture in an unnamed namespace is no header's
    # hazard there.
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${name} PRIVATE ${T_DEPS} quorvel_test_support GTest::gmock GTest::gtest_main)
  quorvel_test_flags(${name})
  # A browser test opens windows: each of its processes gets a session of its own.
  if(T_LABEL STREQUAL "e2e")
    quorvel_own_session(${name})
  endif()
  set(fixtures)
  if(T_FIXTURES_REQUIRED)
    set(fixtures FIXTURES_REQUIRED ${T_FIXTURES_REQUIRED})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} PROCESSORS ${T_PROCESSORS} ${fixtures}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Where the pinned npm packages are installed: the source's own node_modules unless told otherwise (a build
# against packages installed elsewhere).
set(QUORVEL_NODE_MODULES_DIR ${CMAKE_SOURCE_DIR}/node_modules CACHE PATH "The npm packages the chrome's vendored files come from")

# quorvel_embed(VAR NAMESPACE ns ENTRIES Name=path ...): compiles texts under ui/ into the program. Each
# entry becomes `extern const std::string_view Name` in namespace ns (declare it where it is used); the
# generated sources are appended to VAR, to be given to quorvel_area's SOURCES.
function(quorvel_embed var)
  cmake_parse_arguments(E "" "NAMESPACE" "ENTRIES" ${ARGN})
  set(generated ${${var}})
  foreach(entry IN LISTS E_ENTRIES)
    string(REPLACE "=" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 file)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp)
    # Vendored front-end files come straight from node_modules (pinned in package-lock.json).
    if(file MATCHES "^node_modules/(.*)$")
      set(in ${QUORVEL_NODE_MODULES_DIR}/${CMAKE_MATCH_1})
      if(NOT EXISTS ${in})
        message(FATAL_ERROR "${in} is missing: install the npm packages pinned in package-lock.json (npm ci)")
      endif()
    else()
      set(in ${CMAKE_SOURCE_DIR}/ui/${file})
    endif()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DNAME=${name}
              -DNAMESPACE=${E_NAMESPACE} -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
      DEPENDS ${in} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
      VERBATIM)
    list(APPEND generated ${out})
  endforeach()
  set(${var} ${generated} PARENT_SCOPE)
endfunction()
