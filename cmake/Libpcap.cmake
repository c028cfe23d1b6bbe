# libpcap, built from Debian's source package (1.10.3-1, Debian's patches
# applied) and linked statically into every user of the target bw::libpcap.
#
# It is configured for Linux packet sockets only: no D-Bus, RDMA, Bluetooth,
# USB, netfilter, netmap, DPDK, DAG, Septel, SNF or TurboCap back end, no
# libnl and no remote capture, so the library needs nothing beyond the C
# library and a program that links it maps no further shared libraries.
# scripts/fetch-sources.sh downloads and unpacks the source; the build tree
# keeps the configured and built library, so it is built once per build tree.

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
set(BW_LIBPCAP_SOURCE_DIR "${BW_CACHE_DEFAULT}/src/libpcap-1.10.3" CACHE PATH
    "Unpacked Debian source package of libpcap 1.10.3-1 (written by scripts/fetch-sources.sh)")
bw_check_debian_source(BW_LIBPCAP_SOURCE_DIR "libpcap 1.10.3-1" "^libpcap \\(1\\.10\\.3-1\\)"
                       configure pcap-linux.c)

find_program(BW_FLEX flex)
find_program(BW_BISON bison)
if(NOT BW_FLEX OR NOT BW_BISON)
  message(FATAL_ERROR "Building libpcap needs flex and bison; scripts/install-deps.sh installs them.")
endif()

set(bw_libpcap_prefix ${CMAKE_BINARY_DIR}/libpcap)
set(bw_libpcap_archive ${bw_libpcap_prefix}/lib/libpcap.a)
set(bw_libpcap_include ${bw_libpcap_prefix}/include)
file(MAKE_DIRECTORY ${bw_libpcap_include})

bw_external_cflags(bw_libpcap_cflags ${BW_LIBPCAP_SOURCE_DIR} libpcap)

# Every optional back end off. There is no switch for netfilter (the nflog
# and nfqueue devices); answering configure's own question turns it off.
set(bw_libpcap_configure_options
  --disable-shared
  --with-pcap=linux
  --disable-dbus
  --disable-rdma
  --disable-bluetooth
  --disable-usb
  --disable-netmap
  --disable-remote
  --without-dpdk
  --without-libnl
  --without-dag
  --without-septel
  --without-snf
  --without-turbocap
  --disable-optimizer-dbg
  --disable-yydebug
  ac_cv_netfilter_can_compile=no)

include(ExternalProject)
ExternalProject_Add(bw_libpcap_build
  SOURCE_DIR ${BW_LIBPCAP_SOURCE_DIR}
  PREFIX ${bw_libpcap_prefix}
  BINARY_DIR ${bw_libpcap_prefix}/build
  INSTALL_DIR ${bw_libpcap_prefix}
  # The source is shared by every build tree: it is only read, never
  # configured in place.
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${BW_EXTERNAL_ENV}
    "CC=${CMAKE_C_COMPILER}" "AR=${CMAKE_AR}" "RANLIB=${CMAKE_RANLIB}"
    "CFLAGS=${bw_libpcap_cflags}" "LEX=${BW_FLEX}" "BISON_BYACC=${BW_BISON}"
    <SOURCE_DIR>/configure --prefix=<INSTALL_DIR> --quiet ${bw_libpcap_configure_options} ${BW_EXTERNAL_HOST_OPTIONS}
  # Only the archive; LIBVERSION spares Debian's shared-library rules a look
  # for debian/changelog in the build directory. As a recursive make: it
  # shares the build's job slots (make -jN).
  BUILD_COMMAND $(MAKE) -s LC_ALL=C LIBVERSION=1.10.3 libpcap.a
  INSTALL_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS LC_ALL=C make -s LIBVERSION=1.10.3 install-archive
    COMMAND ${CMAKE_COMMAND} -E copy_directory <SOURCE_DIR>/pcap <INSTALL_DIR>/include/pcap
  BUILD_BYPRODUCTS ${bw_libpcap_archive}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON)

add_library(bw_libpcap STATIC IMPORTED GLOBAL)
set_target_properties(bw_libpcap PROPERTIES
  IMPORTED_LOCATION ${bw_libpcap_archive}
  INTERFACE_INCLUDE_DIRECTORIES ${bw_libpcap_include})
add_dependencies(bw_libpcap bw_libpcap_build)
add_library(bw::libpcap ALIAS bw_libpcap)
