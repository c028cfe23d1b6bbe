# bw_library(<name> SOURCES <files...> [DEPS <targets...>])
#   A static library for one module; includes resolve from the project root,
#   so a header is included by its path, for example "log/log.hpp".
function(bw_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC bw_flags ${A_DEPS})
endfunction()

# bw_test(<name> SOURCES <files...> [DEPS <targets...>] [INTEGRATION]
#         [INTEGRATION_TESTS <gtest patterns...>])
#   A GoogleTest executable registered with CTest, test by test; nothing
#   without BW_TESTS. Every test gets one label:
#     unit         the default: needs no root and no namespace
#     integration  every test of the executable with INTEGRATION, or those
#                  matching one of INTEGRATION_TESTS (gtest filter patterns,
#                  e.g. Suite.Name or Suite.*): they need root, namespaces
#                  or fake servers in a namespace
#   <name> is <folder>_test or <folder>_<part>_test, <folder> being the last
#   name of the module's folder without '-' (log_test, bwdump_test,
#   aws_sigv4_test); another name stops the configuration.
function(bw_test name)
  if(NOT BW_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "INTEGRATION" "" "SOURCES;DEPS;INTEGRATION_TESTS" ${ARGN})
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "bw_test(${name}): unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  string(REPLACE "-" "" folder "${folder}")
  if(NOT name MATCHES "^${folder}(_[a-z0-9]+)*_test$")
    message(FATAL_ERROR "bw_test(${name}) in ${CMAKE_CURRENT_SOURCE_DIR}: a test executable is "
                        "named ${folder}_test or ${folder}_<part>_test")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE bw_flags ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  if(A_INTEGRATION)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS integration)
  elseif(A_INTEGRATION_TESTS)
    # Two discoveries of one executable, split by the same filter.
    list(JOIN A_INTEGRATION_TESTS ":" filter)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
                         PROPERTIES LABELS integration)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${filter}"
                         PROPERTIES LABELS unit)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()

# bw_fuzz(<name> SOURCES <files...> [DEPS <targets...>])
#   A libFuzzer target, built only when BW_FUZZ is on (clang). Keep seed
#   corpora small, in the module's folder.
function(bw_fuzz name)
  if(NOT BW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE bw_flags ${A_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
