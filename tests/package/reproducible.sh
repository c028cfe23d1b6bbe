#!/bin/sh
# Builds the package and the release tarball a second time and compares them,
# and the binary, byte for byte with the first build. The second build runs
# from a copy of the source tree at another path, into a build directory of another name, with another
# time zone, locale and umask: none of these may reach the output.
#   reproducible.sh SOURCE_DIR FIRST_BUILD_DIR FIRST_OUT_DIR VERSION [ARCH]
# ARCH (amd64 or arm64; default the machine's own) is the -a of both builds.
set -eu
src=$1 build1=$2 out1=$3 version=$4 arch=${5:-$(dpkg --print-architecture)}
case "$arch" in
  amd64) machine=x86_64 ;;
  arm64) machine=aarch64 ;;
  *) echo "reproducible.sh: no build for the architecture '$arch'" >&2; exit 2 ;;
esac

deb1="$out1/bw-dump_${version}_$arch.deb"
tarball1="$out1/bw-dump-$version-linux-$machine.tar.gz"
bin1="$build1/agents/bw-dump/bw-dump"
work=$(mktemp -d "${TMPDIR:-/tmp}/bw-dump-rebuild.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The files the first build saw: tracked and untracked, less what git
# ignores (build directories, out/). The history comes along, so the copy
# has the same commit (stamped into the binary) and the same commit time
# (the default SOURCE_DATE_EPOCH).
copy="$work/second-copy-of-the-sources"
mkdir -p "$copy"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$copy"
cp -a "$src/.git" "$copy/.git"

(
  cd "$work"
  umask 077
  TZ=Pacific/Chatham LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 \
    sh "$copy/scripts/package.sh" -a "$arch" -b "$work/b2" -o "$work/packages-of-the-second-build"
  TZ=America/St_Johns LC_ALL=C \
    sh "$copy/scripts/tarball.sh" -a "$arch" -b "$work/b2" -o "$work/packages-of-the-second-build"
) >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
deb2="$work/packages-of-the-second-build/bw-dump_${version}_$arch.deb"
tarball2="$work/packages-of-the-second-build/bw-dump-$version-linux-$machine.tar.gz"
bin2="$work/b2/agents/bw-dump/bw-dump"

same() {
  if cmp "$1" "$2"; then
    echo "identical: $(basename "$1") ($(wc -c <"$1") bytes, sha256 $(sha256sum <"$1" | cut -c1-16)...)"
  else
    status=1
  fi
}
status=0
same "$bin1" "$bin2"
same "$deb1" "$deb2"
same "$tarball1" "$tarball2"
if [ $status -ne 0 ]; then
  echo "--- what differs"
  "$bin1" -build-version || true
  "$bin2" -build-version || true
  objdump -h "$bin1" | awk 'NF == 7 { print $2, $3 }' >"$work/sections1"
  objdump -h "$bin2" | awk 'NF == 7 { print $2, $3 }' >"$work/sections2"
  diff "$work/sections1" "$work/sections2" || true
  dpkg-deb -I "$deb1" >"$work/info1"
  dpkg-deb -I "$deb2" >"$work/info2"
  diff "$work/info1" "$work/info2" || true
  dpkg-deb -c "$deb1" >"$work/list1"
  dpkg-deb -c "$deb2" >"$work/list2"
  diff "$work/list1" "$work/list2" || true
  tar -tvzf "$tarball1" >"$work/members1"
  tar -tvzf "$tarball2" >"$work/members2"
  diff "$work/members1" "$work/members2" || true
fi
exit $status
