# Warnings for every target of ours.
function(tessaline_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()

# tessaline_core_library(NAME SOURCES ... LIBS ...): a static core library with src/ as include root.
function(tessaline_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  tessaline_warnings(${name})
endfunction()

# tessaline_add_test(NAME SOURCES ... LIBS ...): a GoogleTest executable registered with ctest.
# Tests run with the stage folder as working directory and as the installation; what the program
# writes for its user goes to a scratch home under the build tree, never to the developer's own
# ~/.config (tests/TestEnvironment.cpp, linked into each test, sets the variables).
function(tessaline_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/TestEnvironment.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # Real recordings live beside the project, never in it (tests skip when they are absent).
  get_filename_component(real_data "${CMAKE_SOURCE_DIR}/../shared/real-data" ABSOLUTE)
  target_compile_definitions(${name} PRIVATE
    TESSALINE_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    TESSALINE_REAL_DATA_DIR="${real_data}"
    TESSALINE_STAGE_DIR="${TESSALINE_STAGE_DIR}"
    TESSALINE_TEST_HOME="${CMAKE_BINARY_DIR}/test-home")
  tessaline_warnings(${name})
  add_dependencies(${name} stage_runtime)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${TESSALINE_STAGE_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
endfunction()

# tessaline_add_bench(NAME SOURCES ... LIBS ...): a benchmark driver, never run by ctest.
function(tessaline_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  tessaline_warnings(${name})
endfunction()
