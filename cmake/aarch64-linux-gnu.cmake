# Builds bw-dump for 64-bit Arm Linux (linux/arm64) on an x86-64 Debian
# machine with Debian's cross compiler (g++-aarch64-linux-gnu) and Debian's
# arm64 libraries installed beside the machine's own (libc6-dev:arm64,
# libssl-dev:arm64, ...; scripts/install-deps.sh installs them on x86-64):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# libpcap and libcurl are configured for the same host (cmake/Libpcap.cmake,
# cmake/Libcurl.cmake); OpenSSL, GoogleTest and the C library are the arm64
# packages' own. Test programs run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BW_HOST_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${BW_HOST_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BW_HOST_TRIPLET}-g++)
set(CMAKE_AR ${BW_HOST_TRIPLET}-gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${BW_HOST_TRIPLET}-gcc-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${BW_HOST_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${BW_HOST_TRIPLET})

# The cross compiler's own C library (libc6-dev-arm64-cross) is an older
# build than Debian's arm64 one; the program links the latter, which has
# every later fix of the release: its start files (-B) and libraries (-L)
# come first.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B/usr/lib/${BW_HOST_TRIPLET}/ -L/usr/lib/${BW_HOST_TRIPLET}")

# Libraries and headers from the machine's multiarch folders for arm64;
# programs (flex, bison, python3) are the machine's own.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (FindOpenSSL asks it first) reads the arm64 packages' files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${BW_HOST_TRIPLET}/pkgconfig:/usr/share/pkgconfig")

find_program(BW_QEMU_AARCH64 qemu-aarch64-static)
if(BW_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BW_QEMU_AARCH64})
endif()
