#!/bin/sh
# Builds the release tarball of bw-dump for any Linux distribution on x86-64
# or 64-bit Arm:
#
#   ./scripts/tarball.sh [-a ARCH] [-b BUILD_DIR] [-o OUT_DIR]
#
# configures a static Release build (BW_STATIC=ON) for ARCH (amd64 or arm64,
# default the machine's own) in BUILD_DIR (default build-pkg, or
# build-pkg-ARCH for a cross build: the one scripts/package.sh uses, so one
# build serves both), builds only the bw-dump target and writes
# OUT_DIR/bw-dump-<version>-linux-<machine>.tar.gz (default out/; <machine>
# is x86_64 or aarch64, as uname -m says) with one folder
# bw-dump-<version>-linux-<machine>/ holding:
#
#   bw-dump            the stripped static executable
#   install.sh         creates the user, installs the program with mode 0500
#                      and its capabilities (packaging/install.sh)
#   bw-dump.1          the manual page
#   README.md
#   COPYRIGHT          bw-dump's own terms and what it carries
#   licenses/          the licence texts of what is linked into the program:
#                      glibc (LGPL-2.1), libstdc++ and libgcc (GPL-3 with the
#                      GCC Runtime Library Exception), libpcap (BSD-3-Clause),
#                      libcurl (curl), OpenSSL 3 (Apache-2.0), {fmt} and JSON for Modern C++
#                      (MIT), from the Debian packages they were built from
#
# Reproducible like the package: SOURCE_DATE_EPOCH (default: the time of the
# last commit) is the time of every member, owners are 0:0 by number, members
# are sorted by name and gzip stores no name or time. Needs what
# scripts/install-deps.sh installs; not root. JOBS sets the parallelism.
set -eu

me=tarball.sh
. "$(dirname "$0")/release-build.sh"

name="bw-dump-$version-linux-$machine"

build_program
libpcap_source=$(sed -n 's/^BW_LIBPCAP_SOURCE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
curl_source=$(sed -n 's/^BW_CURL_SOURCE_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")

stage=$(mktemp -d "${TMPDIR:-/tmp}/bw-dump-tarball.XXXXXX")
trap 'rm -rf "$stage"' EXIT
dir="$stage/$name"
mkdir -p "$dir/licenses"

install -m 0755 "$binary" "$dir/bw-dump"
"$strip_tool" --remove-section=.comment --remove-section=.note "$dir/bw-dump"
install -m 0755 "$root/packaging/install.sh" "$dir/install.sh"
install -m 0644 "$root/docs/bw-dump.1" "$dir/bw-dump.1"
install -m 0644 "$root/README.md" "$dir/README.md"
install -m 0644 "$root/packaging/copyright" "$dir/COPYRIGHT"

# licence FILE_IN_THE_TARBALL SOURCE: a licence text that must be there.
licence() {
  if [ ! -s "$2" ]; then
    echo "tarball.sh: $2 is missing; it is needed for licenses/$1" >&2
    exit 1
  fi
  mkdir -p "$(dirname "$dir/licenses/$1")"
  install -m 0644 "$2" "$dir/licenses/$1"
}
licence glibc/LGPL-2.1 /usr/share/common-licenses/LGPL-2.1
licence glibc/copyright /usr/share/doc/libc6/copyright
licence gcc/GPL-3 /usr/share/common-licenses/GPL-3
licence gcc/copyright /usr/share/doc/libstdc++6/copyright
licence libpcap/LICENSE "$libpcap_source/LICENSE"
licence libpcap/copyright "$libpcap_source/debian/copyright"
licence libcurl/COPYING "$curl_source/COPYING"
licence libcurl/copyright "$curl_source/debian/copyright"
licence openssl/Apache-2.0 /usr/share/common-licenses/Apache-2.0
licence openssl/copyright /usr/share/doc/libssl3/copyright
licence fmt/copyright /usr/share/doc/libfmt-dev/copyright
licence nlohmann-json/copyright /usr/share/doc/nlohmann-json3-dev/copyright
# The exception on its own, as the GCC copyright file quotes it.
sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/^requirements of the license of GCC\.$/p' \
  /usr/share/doc/libstdc++6/copyright >"$dir/licenses/gcc/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1"
grep -q "^Version 3.1, 31 March 2009$" "$dir/licenses/gcc/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1" || {
  echo "tarball.sh: no GCC Runtime Library Exception 3.1 in /usr/share/doc/libstdc++6/copyright" >&2
  exit 1
}
chmod 0644 "$dir/licenses/gcc/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1"

find "$dir" -type d -exec chmod 0755 {} +
tarball="$out/$name.tar.gz"
tar -C "$stage" --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" \
  --owner=0 --group=0 --numeric-owner -cf - "$name" | gzip -9n >"$tarball.tmp"
mv "$tarball.tmp" "$tarball"
echo "$tarball"
