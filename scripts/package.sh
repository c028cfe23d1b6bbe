#!/bin/sh
# Builds the Debian package of bw-dump from this checkout:
#
#   ./scripts/package.sh [-a ARCH] [-b BUILD_DIR] [-o OUT_DIR]
#
# configures a static Release build (BW_STATIC=ON) for ARCH (amd64 or arm64;
# default: the machine's own, another one cross-built with the toolchain
# file in cmake/) in BUILD_DIR (default build-pkg, or build-pkg-ARCH for a
# cross build, shared with scripts/tarball.sh; a tree already configured as a
# static Release build keeps its other settings), builds only the bw-dump target,
# and writes OUT_DIR/bw-dump_<version>_<ARCH>.deb (default out/). The program
# needs no shared library, so the package depends only on what its
# maintainer scripts run: adduser and setcap (libcap2-bin). Needs cmake, the
# build dependencies, dpkg-dev (dpkg-deb) and binutils; not root.
#
# The build is reproducible: SOURCE_DATE_EPOCH (default: the time of the last
# commit) fixes every time stamp, and the same commit gives the same binary
# and the same package, byte for byte, whatever the directory names.
# JOBS sets the build's parallelism (default: the number of processors).
set -eu

me=package.sh
. "$(dirname "$0")/release-build.sh"

changelog_version=$(sed -n '1s/^bw-dump (\([^)]*\)).*/\1/p' "$root/packaging/changelog")
if [ "$changelog_version" != "$version" ]; then
  echo "package.sh: packaging/changelog starts with version '$changelog_version', the project is $version;" >&2
  echo "package.sh: add a changelog entry for $version" >&2
  exit 1
fi

build_program

stage=$(mktemp -d "${TMPDIR:-/tmp}/bw-dump-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
pkg="$stage/bw-dump"
doc="$pkg/usr/share/doc/bw-dump"
mkdir -p "$pkg/DEBIAN" "$pkg/usr/sbin" "$pkg/usr/share/man/man1" "$doc"

# Stripped as dh_strip does; the build's own binary keeps its symbols.
install -m 0755 "$binary" "$pkg/usr/sbin/bw-dump"
"$strip_tool" --remove-section=.comment --remove-section=.note "$pkg/usr/sbin/bw-dump"
gzip -9n <"$root/docs/bw-dump.1" >"$pkg/usr/share/man/man1/bw-dump.1.gz"
gzip -9n <"$root/packaging/changelog" >"$doc/changelog.gz"
install -m 0644 "$root/packaging/copyright" "$doc/copyright"
mkdir -p "$pkg/usr/share/lintian/overrides"
install -m 0644 "$root/packaging/lintian-overrides" "$pkg/usr/share/lintian/overrides/bw-dump"
# Documentation over 4 kB is compressed, as Debian policy asks.
if [ "$(wc -c <"$root/README.md")" -gt 4096 ]; then
  gzip -9n <"$root/README.md" >"$doc/README.md.gz"
else
  install -m 0644 "$root/README.md" "$doc/README.md"
fi
install -m 0755 "$root/packaging/postinst" "$root/packaging/postrm" "$pkg/DEBIAN/"

# A static executable: no interpreter, so no library to depend on.
if readelf -lW "$pkg/usr/sbin/bw-dump" | grep -q 'INTERP'; then
  echo "package.sh: $binary is not a static executable; the package would miss its libraries" >&2
  exit 1
fi
# adduser and setcap (libcap2-bin) are run by postinst.
depends="adduser, libcap2-bin"

(cd "$pkg" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$pkg/DEBIAN/md5sums"
# As dpkg-gencontrol counts: KiB per file, rounded up, plus one per directory.
installed_size=$(cd "$pkg" && find usr \( -type f -printf '%s\n' \) -o \( -type d -printf '1024\n' \) |
  awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  -e "s/@DEPENDS@/$depends/" "$root/packaging/control.in" >"$pkg/DEBIAN/control"

find "$pkg" -type d -exec chmod 0755 {} +
find "$pkg" -type f -exec chmod 0644 {} +
chmod 0755 "$pkg/usr/sbin/bw-dump" "$pkg/DEBIAN/postinst" "$pkg/DEBIAN/postrm"
find "$pkg" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb="$out/bw-dump_${version}_${arch}.deb"
# One compressor thread: xz's multi-threaded output differs from its
# single-threaded output, and the number of processors must not matter.
dpkg-deb --root-owner-group -Zxz --threads-max=1 --build "$pkg" "$deb" >/dev/null
echo "$deb"
