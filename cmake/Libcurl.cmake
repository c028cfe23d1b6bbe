# libcurl, built from Debian 12's source package of curl 7.88.1 (Debian's
# patches applied) and linked statically into every user of the target
# bw::libcurl.
#
# It is configured for HTTP and HTTPS over OpenSSL and nothing else: no other
# protocol, no cookies, HSTS, alt-svc, netrc, IDN, public suffix list,
# HTTP/2, compression, NTLM, Kerberos or LDAP, no CA bundle or CA path of
# its own (the caller supplies the trust store), and OpenSSL's configuration
# file is not loaded; it reads no environment variable. Proxies (http, https,
# socks) stay. Its resolver is
# getaddrinfo on a thread of its own, so that a lookup that does not answer
# is given up at the request's time-out. scripts/fetch-sources.sh downloads
# and unpacks the source; the build tree keeps the configured and built
# library, so it is built once per build tree.

include(${CMAKE_CURRENT_LIST_DIR}/DebianSource.cmake)
set(BW_CURL_SOURCE_DIR "${BW_CACHE_DEFAULT}/src/curl-7.88.1" CACHE PATH
    "Unpacked Debian source package of curl 7.88.1 (written by scripts/fetch-sources.sh)")
bw_check_debian_source(BW_CURL_SOURCE_DIR "curl 7.88.1"
                       "^curl \\(7\\.88\\.1-[^)]*\\) bookworm" configure lib/easy.c)

set(bw_curl_prefix ${CMAKE_BINARY_DIR}/libcurl)
set(bw_curl_archive ${bw_curl_prefix}/lib/libcurl.a)
set(bw_curl_include ${bw_curl_prefix}/include)
file(MAKE_DIRECTORY ${bw_curl_include})

bw_external_cflags(bw_curl_cflags ${BW_CURL_SOURCE_DIR} curl)

set(bw_curl_configure_options
  --disable-shared --enable-static --with-pic
  --with-openssl --disable-openssl-auto-load-config
  --enable-http --enable-proxy --enable-ipv6 --enable-threaded-resolver
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp
  --disable-gopher --disable-mqtt --disable-websockets
  --disable-cookies --disable-hsts --disable-alt-svc --disable-netrc --disable-doh
  --disable-ntlm --disable-ntlm-wb --disable-tls-srp --disable-unix-sockets --disable-mime
  --disable-manual --disable-libcurl-option --disable-progress-meter --disable-verbose
  --without-ca-bundle --without-ca-path --without-ca-fallback
  --without-libidn2 --without-libpsl --without-nghttp2 --without-ngtcp2 --without-nghttp3
  --without-zlib --without-brotli --without-zstd --without-libssh2 --without-libssh
  --without-librtmp --without-gssapi --without-libgsasl --without-hyper
  --without-zsh-functions-dir --without-fish-functions-dir
  --disable-ares --disable-ech)

include(ExternalProject)
ExternalProject_Add(bw_curl_build
  SOURCE_DIR ${BW_CURL_SOURCE_DIR}
  PREFIX ${bw_curl_prefix}
  BINARY_DIR ${bw_curl_prefix}/build
  INSTALL_DIR ${bw_curl_prefix}
  # Built only for the targets that link it.
  EXCLUDE_FROM_ALL TRUE
  # The source is shared by every build tree: it is only read, never
  # configured in place.
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${BW_EXTERNAL_ENV}
    "CC=${CMAKE_C_COMPILER}" "AR=${CMAKE_AR}" "RANLIB=${CMAKE_RANLIB}" "CFLAGS=${bw_curl_cflags}"
    <SOURCE_DIR>/configure --prefix=<INSTALL_DIR> --quiet ${bw_curl_configure_options} ${BW_EXTERNAL_HOST_OPTIONS}
  # The library and its headers only: not the curl tool, its manual or docs.
  # As a recursive make: it shares the build's job slots (make -jN).
  BUILD_COMMAND $(MAKE) -s -C lib LC_ALL=C libcurl.la
  INSTALL_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS LC_ALL=C make -s -C lib install-libLTLIBRARIES
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS LC_ALL=C make -s -C include install
  BUILD_BYPRODUCTS ${bw_curl_archive}
  LOG_CONFIGURE ON
  LOG_BUILD ON
  LOG_INSTALL ON
  LOG_OUTPUT_ON_FAILURE ON)

# libcurl reads nothing of the environment (aws/transport/curl_environment.cpp):
# every user of the library links that wrapper.
add_library(bw_curl_environment OBJECT ${PROJECT_SOURCE_DIR}/aws/transport/curl_environment.cpp)
target_link_libraries(bw_curl_environment PRIVATE bw_flags)

add_library(bw_libcurl INTERFACE)
target_include_directories(bw_libcurl INTERFACE ${bw_curl_include})
target_compile_definitions(bw_libcurl INTERFACE CURL_STATICLIB)
target_link_libraries(bw_libcurl INTERFACE $<TARGET_OBJECTS:bw_curl_environment>
  ${bw_curl_archive} OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_link_options(bw_libcurl INTERFACE -Wl,--wrap=curl_getenv)
add_dependencies(bw_libcurl bw_curl_build bw_curl_environment)
add_library(bw::libcurl ALIAS bw_libcurl)
