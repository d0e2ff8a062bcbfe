# quorvel_area(NAME SOURCES ... DEPS ...): the static library quorvel_<NAME> of one folder under src/.
function(quorvel_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(quorvel_${name} STATIC ${A_SOURCES})
  target_include_directories(quorvel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quorvel_${name} PUBLIC ${A_DEPS})
endfunction()

# quorvel_test(NAME LABEL unit|e2e SOURCES ... DEPS ...): one GoogleTest executable whose cases CTest
# discovers one by one, labelled so `ctest -L unit` and `ctest -L e2e` pick them.
function(quorvel_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PRIVATE
    QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUORVEL_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()
