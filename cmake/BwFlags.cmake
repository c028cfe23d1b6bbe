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
# A static program (bw_program_executable below, with BW_STATIC) links with
# -static-pie in place of -pie.
target_link_options(bw_flags INTERFACE
  $<IF:$<BOOL:$<TARGET_PROPERTY:BW_STATIC_EXECUTABLE>>,-static-pie,-pie>
  -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
if(BW_STATIC)
  # -pie and -static-pie must not meet on one command line (gcc then links a
  # program that needs shared libraries but has no interpreter to load them):
  # CMake's own -pie for position-independent executables is left out, as
  # the option above gives every target what it needs.
  set(CMAKE_C_LINK_OPTIONS_PIE "")
  set(CMAKE_CXX_LINK_OPTIONS_PIE "")
endif()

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
#
# With BW_STATIC the program is one static position-independent executable
# (-static-pie): glibc, the C++ runtime, libpcap and OpenSSL are inside it,
# there is no program interpreter and no shared library to load, and it keeps
# ASLR, full RELRO, the stack protector and _FORTIFY_SOURCE.
# -static-libstdc++ is left out then: g++ brackets libstdc++ with -Bstatic and
# -Bdynamic, and the libraries after it would be linked dynamically again.
add_library(bw_program INTERFACE)
if(BW_STATIC)
  target_link_options(bw_program INTERFACE -Wl,--gc-sections)
elseif(NOT BW_SANITIZE AND NOT BW_FUZZ)
  target_link_options(bw_program INTERFACE -static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,--as-needed)
endif()

# bw_program_executable(<target>): links the executable <target> as the
# program is linked (statically with BW_STATIC).
function(bw_program_executable target)
  target_link_libraries(${target} PRIVATE bw_program)
  set_target_properties(${target} PROPERTIES BW_STATIC_EXECUTABLE ${BW_STATIC})
endfunction()
