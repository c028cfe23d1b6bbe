# One INTERFACE target carries warnings, hardening and sanitizer options;
# every target of the project links it.
add_library(bw_flags INTERFACE)
target_compile_options(bw_flags INTERFACE -Wall -Wextra -Wshadow)
if(BW_WERROR)
  target_compile_options(bw_flags INTERFACE -Werror)
endif()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

target_compile_options(bw_flags INTERFACE
  -fstack-protector-strong
  -fstack-clash-protection
  -ffunction-sections -fdata-sections
  $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
target_link_options(bw_flags INTERFACE -pie -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)

if(BW_SANITIZE)
  target_compile_options(bw_flags INTERFACE -fsanitize=${BW_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  # GCC 12 reports false maybe-uninitialized warnings inside libstdc++
  # (<regex>, <functional>) once sanitizers instrument the code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(bw_flags INTERFACE -Wno-maybe-uninitialized)
  endif()
  target_link_options(bw_flags INTERFACE -fsanitize=${BW_SANITIZE})
endif()

# Reproducible builds: no build paths in the binaries.
target_compile_options(bw_flags INTERFACE
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

# Fuzz builds (clang only): coverage instrumentation for every target.
if(BW_FUZZ)
  target_compile_options(bw_flags INTERFACE -fsanitize=fuzzer-no-link)
endif()

# How the program itself is linked: the C++ runtime is carried inside it and
# unused sections are dropped, so a start maps and relocates fewer shared
# libraries and keeps fewer pages resident. Tests and tools link as usual.
add_library(bw_program INTERFACE)
if(NOT BW_SANITIZE AND NOT BW_FUZZ)
  target_link_options(bw_program INTERFACE -static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed)
endif()
