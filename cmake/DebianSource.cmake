# What the libraries built from Debian's source packages share: the cache
# folder scripts/fetch-sources.sh unpacks them into, the check that a tree
# is the package meant, and the project's hardening for their C code.

set(BW_CACHE_DEFAULT /var/cache/bw-dump)
if(DEFINED ENV{BW_CACHE} AND NOT "$ENV{BW_CACHE}" STREQUAL "")
  set(BW_CACHE_DEFAULT "$ENV{BW_CACHE}")
endif()

# bw_check_debian_source(VAR WHAT CHANGELOG_REGEX FILES...)
#   Stops the configuration unless the folder the cache variable VAR names
#   holds FILES and a debian/changelog whose first line matches
#   CHANGELOG_REGEX. WHAT names the package and version for the message.
function(bw_check_debian_source var what changelog_regex)
  set(dir "${${var}}")
  foreach(file IN LISTS ARGN ITEMS debian/changelog)
    if(NOT EXISTS "${dir}/${file}")
      message(FATAL_ERROR
        "${what}'s source is not at ${var}=${dir}.\n"
        "Run scripts/fetch-sources.sh (scripts/install-deps.sh runs it too) to download and unpack "
        "Debian's ${what} into the cache folder (BW_CACHE, default /var/cache/bw-dump), "
        "or point ${var} at an unpacked copy.")
    endif()
  endforeach()
  file(STRINGS "${dir}/debian/changelog" head LIMIT_COUNT 1)
  if(NOT head MATCHES "${changelog_regex}")
    message(FATAL_ERROR
      "${dir} holds '${head}', not ${what}; "
      "run scripts/fetch-sources.sh and point ${var} at what it unpacks.")
  endif()
endfunction()

# bw_external_cflags(OUT SOURCE_DIR NAME)
#   The CFLAGS for a library built from SOURCE_DIR: the project's hardening,
#   and no build path in the objects (the source shows as NAME).
function(bw_external_cflags out source_dir name)
  set(${out}
    "-O2 -g -fPIC -fstack-protector-strong -fstack-clash-protection -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 \
-ffile-prefix-map=${source_dir}=${name} -ffile-prefix-map=${CMAKE_BINARY_DIR}=build"
    PARENT_SCOPE)
endfunction()

# What a cross build (a CMAKE_TOOLCHAIN_FILE naming another processor, with
# CMAKE_LIBRARY_ARCHITECTURE) adds to these libraries' configure: the host
# they are built for, and pkg-config reading that architecture's packages
# (OpenSSL's, for libcurl). Empty in a native build.
set(BW_EXTERNAL_HOST_OPTIONS "")
set(BW_EXTERNAL_ENV "")
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_LIBRARY_ARCHITECTURE)
    message(FATAL_ERROR "A cross build needs CMAKE_LIBRARY_ARCHITECTURE (the Debian multiarch triplet) "
                        "in its toolchain file, e.g. cmake/aarch64-linux-gnu.cmake.")
  endif()
  set(BW_EXTERNAL_HOST_OPTIONS --host=${CMAKE_LIBRARY_ARCHITECTURE})
  set(BW_EXTERNAL_ENV
    "PKG_CONFIG_LIBDIR=/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
endif()
