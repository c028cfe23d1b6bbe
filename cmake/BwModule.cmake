# bw_library(<name> SOURCES <files...> [DEPS <targets...>])
#   A static library for one module; includes resolve from the project root,
#   so a header is included by its path, for example "log/log.hpp".
function(bw_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC bw_flags ${A_DEPS})
endfunction()

# bw_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>])
#   A GoogleTest executable registered with CTest, test by test.
function(bw_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE bw_flags ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit;${A_LABELS}")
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
