# The program is built as a few libraries, one per subsystem, each with one
# test executable. The libraries are declared in one list (the top-level
# CMakeLists.txt); every folder adds its sources and tests to one of them:
#
# bw_subsystem(<lib> [DEPS <targets...>] [TEST_DEPS <targets...>]
#              [TEST_MAIN <file>])
#   A static library <lib> (bw_<name>) and, with BW_TESTS, its test
#   executable <name>_test. DEPS are the other libraries and packages its
#   sources may include, no more and no fewer (bw_finish_subsystems checks
#   it). The tests link TEST_DEPS too, and GoogleTest's main() unless
#   TEST_MAIN gives one.
#
# bw_sources(<lib> <files...>)
#   Adds the current folder's sources (headers included) to <lib>; the folder
#   then belongs to <lib>.
#
# bw_tests(<lib> <files...> [INTEGRATION] [INTEGRATION_TESTS <patterns...>])
#   Adds test sources to <lib>'s test executable. Every test gets one label:
#     unit         the default: needs no root and no namespace
#     integration  every test of these files with INTEGRATION, or those
#                  matching one of INTEGRATION_TESTS (gtest filter patterns,
#                  e.g. Suite.Name or Suite.*): they need root, namespaces or
#                  fake servers in a namespace
#
# bw_finish_subsystems()
#   Last, after every folder: registers the tests with CTest and checks each
#   library's includes against its DEPS.
function(bw_subsystem lib)
  cmake_parse_arguments(A "" "TEST_MAIN" "DEPS;TEST_DEPS" ${ARGN})
  add_library(${lib} STATIC)
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${lib} PUBLIC bw_flags ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY BW_SUBSYSTEMS ${lib})
  set_property(GLOBAL PROPERTY BW_DEPS_${lib} ${A_DEPS})
  if(NOT BW_TESTS)
    return()
  endif()
  string(REGEX REPLACE "^bw_" "" short ${lib})
  add_executable(${short}_test ${A_TEST_MAIN})
  target_include_directories(${short}_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${short}_test PRIVATE bw_flags ${lib} ${A_TEST_DEPS} GTest::gtest GTest::gmock)
  if(NOT A_TEST_MAIN)
    target_link_libraries(${short}_test PRIVATE GTest::gtest_main)
  endif()
  # GoogleTest's headers are much of what a test source costs to compile:
  # each test executable parses them once (but with g++ in a sanitizer
  # build, where g++ 12 then reports false -Warray-bounds warnings in
  # libstdc++'s string code). And the test code itself is optimised at -O1:
  # at a release build's -O3 the optimiser spends most of a test source's
  # time on GoogleTest's templates. The libraries under test keep the build
  # type's flags.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT BW_SANITIZE)
    target_precompile_headers(${short}_test PRIVATE <gtest/gtest.h> <gmock/gmock.h>
                              <functional> <memory> <string> <vector>)
  endif()
  target_compile_options(${short}_test PRIVATE -O1)
  set_property(GLOBAL PROPERTY BW_TEST_${lib} ${short}_test)
endfunction()

function(bw_sources lib)
  target_sources(${lib} PRIVATE ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY BW_FOLDERS "${folder}=${lib}")
endfunction()

function(bw_tests lib)
  if(NOT BW_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "INTEGRATION" "" "INTEGRATION_TESTS" ${ARGN})
  get_property(exe GLOBAL PROPERTY BW_TEST_${lib})
  target_sources(${exe} PRIVATE ${A_UNPARSED_ARGUMENTS})
  set(patterns ${A_INTEGRATION_TESTS})
  if(A_INTEGRATION)
    # Every suite these files define, plain or parameterised (Prefix/Suite).
    foreach(file IN LISTS A_UNPARSED_ARGUMENTS)
      file(STRINGS ${file} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1" suite "${line}")
        list(APPEND patterns "${suite}.*" "*/${suite}.*")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES patterns)
  endif()
  set_property(GLOBAL APPEND PROPERTY BW_INTEGRATION_${lib} ${patterns})
endfunction()

# bw_test(<name> SOURCES <files...> [DEPS <targets...>])
#   A test executable of its own, for what must be linked as the program is
#   (tests/linkage); labelled unit.
function(bw_test name)
  if(NOT BW_TESTS)
    return()
  endif()
  bw_executable(${name} ${ARGN} DEPS GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

function(bw_finish_subsystems)
  get_property(libs GLOBAL PROPERTY BW_SUBSYSTEMS)
  foreach(lib IN LISTS libs)
    bw_check_includes(${lib})
    if(NOT BW_TESTS)
      continue()
    endif()
    get_property(exe GLOBAL PROPERTY BW_TEST_${lib})
    get_property(patterns GLOBAL PROPERTY BW_INTEGRATION_${lib})
    include(GoogleTest)
    if(NOT patterns)
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
    else()
      # Two discoveries of one executable, split by the same filter.
      list(JOIN patterns ":" filter)
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
                           PROPERTIES LABELS integration)
      gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${filter}"
                           PROPERTIES LABELS unit)
    endif()
  endforeach()
endfunction()

# What a library includes, against what it declares. The project's own
# headers are found by folder; a package by the prefix of its headers.
set(BW_PACKAGE_HEADERS
  "nlohmann/=nlohmann_json::nlohmann_json"
  "openssl/ssl.h=OpenSSL::SSL"
  "openssl/=OpenSSL::Crypto"
  "curl/=bw::libcurl"
  "pcap=bw::libpcap")

function(bw_check_includes lib)
  get_property(folders GLOBAL PROPERTY BW_FOLDERS)
  get_property(deps GLOBAL PROPERTY BW_DEPS_${lib})
  set(used "")
  foreach(entry IN LISTS folders)
    bw_split_pair("${entry}" folder owner)
    if(NOT owner STREQUAL lib)
      continue()
    endif()
    file(GLOB files ${PROJECT_SOURCE_DIR}/${folder}/*.hpp ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(FILTER files EXCLUDE REGEX "(_test\\.cpp|fuzz[^/]*\\.cpp)$")
    foreach(file IN LISTS files)
      file(STRINGS ${file} includes REGEX "^#include [<\"]")
      foreach(line IN LISTS includes)
        string(REGEX REPLACE "^#include [<\"]([^>\"]+)[>\"].*" "\\1" header "${line}")
        bw_header_owner(owner "${header}" "${folders}")
        if(owner STREQUAL "" OR owner STREQUAL lib)
          continue()
        endif()
        if(owner STREQUAL "?")
          message(FATAL_ERROR "${file} includes ${header}, which no library of the program holds")
        endif()
        list(FIND deps ${owner} found)
        if(found EQUAL -1)
          message(FATAL_ERROR "${file} includes ${header} of ${owner}, which ${lib} does not "
                              "list among its DEPS")
        endif()
        list(APPEND used ${owner})
      endforeach()
    endforeach()
  endforeach()
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^(bw_|bw::|nlohmann|OpenSSL::)" AND NOT dep MATCHES "_testing$")
      list(FIND used ${dep} found)
      if(found EQUAL -1)
        message(FATAL_ERROR "${lib} lists ${dep} among its DEPS but includes nothing of it")
      endif()
    endif()
  endforeach()
endfunction()

# The library that holds `header` ("" for a system header, "?" for a project
# header outside every library).
function(bw_header_owner out header folders)
  foreach(entry IN LISTS BW_PACKAGE_HEADERS)
    bw_split_pair("${entry}" prefix target)
    string(FIND "${header}" "${prefix}" at)
    if(at EQUAL 0)
      set(${out} ${target} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  get_filename_component(dir ${header} DIRECTORY)
  foreach(entry IN LISTS folders)
    bw_split_pair("${entry}" folder owner)
    if(folder STREQUAL dir)
      set(${out} ${owner} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "?" PARENT_SCOPE)
endfunction()

# bw_fuzz(<name> SOURCES <files...> [DEPS <targets...>])
#   A libFuzzer target, built only when BW_FUZZ is on (clang). Keep seed
#   corpora small, in the module's folder.
function(bw_fuzz name)
  if(NOT BW_FUZZ)
    return()
  endif()
  bw_executable(${name} ${ARGN})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# bw_executable(<name> SOURCES <files...> [DEPS <targets...>]): an
# executable whose includes resolve from the project root (DEPS may be given
# more than once).
function(bw_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE bw_flags ${A_DEPS})
endfunction()

# bw_split_pair("<key>=<value>" <key var> <value var>)
macro(bw_split_pair entry key value)
  string(REPLACE "=" ";" _bw_pair "${entry}")
  list(GET _bw_pair 0 ${key})
  list(GET _bw_pair 1 ${value})
endmacro()
