#!/bin/sh
# Builds the Debian package of bw-dump from this checkout:
#
#   ./scripts/package.sh [-b BUILD_DIR] [-o OUT_DIR]
#
# configures a Release build in BUILD_DIR (default build-pkg), builds only the
# bw-dump target, and writes OUT_DIR/bw-dump_<version>_<arch>.deb (default
# out/). Needs cmake, the build dependencies, dpkg-dev (dpkg-deb,
# dpkg-shlibdeps) and binutils; not root.
#
# The build is reproducible: SOURCE_DATE_EPOCH (default: the time of the last
# commit) fixes every time stamp, and the same commit gives the same binary
# and the same package, byte for byte, whatever the directory names.
# JOBS sets the build's parallelism (default: the number of processors).
set -eu

usage() {
  echo "usage: $0 [-b BUILD_DIR] [-o OUT_DIR]" >&2
  exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-pkg"
out="$root/out"
while getopts b:o:h opt; do
  case "$opt" in
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || usage

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || [ -z "$SOURCE_DATE_EPOCH" ]; then
    echo "package.sh: not a git checkout; set SOURCE_DATE_EPOCH" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
# Nothing of the caller's locale, time zone or umask reaches the package.
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

version=$(sed -n 's/^project(bw-dump VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
changelog_version=$(sed -n '1s/^bw-dump (\([^)]*\)).*/\1/p' "$root/packaging/changelog")
if [ "$changelog_version" != "$version" ]; then
  echo "package.sh: packaging/changelog starts with version '$changelog_version', the project is $version;" >&2
  echo "package.sh: add a changelog entry for $version" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)

mkdir -p "$build" "$out"
build=$(cd "$build" && pwd)
out=$(cd "$out" && pwd)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBW_WERROR=OFF -DBW_SANITIZE= -DBW_FUZZ=OFF >/dev/null
cmake --build "$build" --target bw-dump -j"${JOBS:-$(nproc)}"
binary="$build/agents/bw-dump/bw-dump"

stage=$(mktemp -d "${TMPDIR:-/tmp}/bw-dump-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
pkg="$stage/bw-dump"
doc="$pkg/usr/share/doc/bw-dump"
mkdir -p "$pkg/DEBIAN" "$pkg/usr/sbin" "$pkg/usr/share/man/man1" "$doc"

# Stripped as dh_strip does; the build's own binary keeps its symbols.
install -m 0755 "$binary" "$pkg/usr/sbin/bw-dump"
strip --remove-section=.comment --remove-section=.note "$pkg/usr/sbin/bw-dump"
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

# Run-time dependencies from the libraries the binary links. dpkg-shlibdeps
# reads debian/control of the directory it runs in.
mkdir -p "$stage/src/debian"
printf 'Source: bw-dump\n\nPackage: bw-dump\nArchitecture: any\n' >"$stage/src/debian/control"
shlibs=$(cd "$stage/src" && dpkg-shlibdeps -O -e"$pkg/usr/sbin/bw-dump" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# adduser and setcap (libcap2-bin) are run by postinst.
depends="adduser, libcap2-bin, $shlibs"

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
