# quorvel_area(NAME [SOURCES ...] DEPS ...): the static library quorvel_<NAME> of one folder under src/.
# Without SOURCES it takes every .cpp file of the folder and its subfolders except main.cpp, so adding a
# file needs no edit here.
function(quorvel_area name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    file(GLOB_RECURSE A_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER A_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  endif()
  add_library(quorvel_${name} STATIC ${A_SOURCES})
  target_include_directories(quorvel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quorvel_${name} PUBLIC ${A_DEPS})
endfunction()

# quorvel_test(NAME [LABEL unit|e2e] [SOURCES ...] DEPS ...): one GoogleTest executable whose cases CTest
# discovers one by one, labelled so `ctest -L unit` and `ctest -L e2e` pick them. Without SOURCES it takes
# the folder's *_test.cpp files (not those under e2e/).
function(quorvel_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} quorvel_test_support GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  # The code under test is optimised in its own libraries; the test files themselves spend their time waiting
  # on it, and optimising gtest's expanded macros doubled what a small machine spends building the suite.
  target_compile_options(${name} PRIVATE -O0)
  target_compile_definitions(${name} PRIVATE
    QUORVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUORVEL_FIXTURES="${CMAKE_SOURCE_DIR}/tests/fixtures")
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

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
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/ui/${file} -DOUT=${out} -DNAME=${name}
              -DNAMESPACE=${E_NAMESPACE} -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
      DEPENDS ${CMAKE_SOURCE_DIR}/ui/${file} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
      VERBATIM)
    list(APPEND generated ${out})
  endforeach()
  set(${var} ${generated} PARENT_SCOPE)
endfunction()
