#!/bin/sh
# Fetches and unpacks the Debian source packages the build compiles itself:
# today libpcap 1.10.3-1 (bookworm), which the build links statically,
# configured for Linux packet sockets only.
#
#   ./scripts/fetch-sources.sh
#
# Everything lands in the cache folder BW_CACHE (default /var/cache/bw-dump):
#
#   $BW_CACHE/apt/         a private apt set-up (sources list, package lists,
#                          download cache); the machine's own apt configuration
#                          and lists are neither read nor changed
#   $BW_CACHE/src/         the downloaded source package (.dsc, .orig.tar.gz,
#                          .debian.tar.xz) and its unpacked tree,
#                          $BW_CACHE/src/libpcap-1.10.3, Debian's patches
#                          applied; the build's BW_LIBPCAP_SOURCE_DIR
#                          points there
#
# apt checks every downloaded file against the index signed with Debian's
# archive key (debian-archive-keyring). Idempotent: does nothing, and says
# nothing, when the unpacked tree is already there. Needs apt, dpkg-dev
# (dpkg-source) and flock (util-linux); runs as any user who may write to
# BW_CACHE.
set -eu

cache=${BW_CACHE:-/var/cache/bw-dump}
package=libpcap
version=1.10.3-1
upstream=${version%-*}
tree="$cache/src/$package-$upstream"

# The stamp is written last, so a tree without it is an interrupted unpack.
[ -f "$tree/.bw-unpacked" ] && exit 0

mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/src"
# Two builds on one machine may fetch at once; the second one waits, then
# finds the tree there.
exec 9>"$cache/.lock"
flock 9
[ -f "$tree/.bw-unpacked" ] && exit 0

list="$cache/apt/sources.list"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" >"$list"

apt_private() {
  # As root apt hands downloads to the _apt user, who may not write into
  # the cache folder; the files are verified all the same.
  sandbox=""
  [ "$(id -u)" -ne 0 ] || sandbox="-o APT::Sandbox::User=root"
  # shellcheck disable=SC2086
  apt-get -qq \
    -o Dir::Etc::SourceList="$list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$cache/apt/lists" -o Dir::Cache="$cache/apt/cache" \
    $sandbox "$@"
}

dsc="$cache/src/${package}_$version.dsc"
if [ ! -f "$dsc" ]; then
  apt_private update >/dev/null
  (cd "$cache/src" && apt_private source --download-only "$package=$version" >/dev/null)
fi
[ -f "$dsc" ] || { echo "fetch-sources.sh: apt did not download $package $version" >&2; exit 1; }

# Unpack beside the final place, then move it there in one step.
work=$(mktemp -d "$cache/src/.unpack.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The .dsc's own signature needs Debian's developer keyring, which is not
# installed; its files were already verified by apt against the signed index.
if ! dpkg-source -x "$dsc" "$work/tree" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "fetch-sources.sh: dpkg-source could not unpack $dsc" >&2
  exit 1
fi
touch "$work/tree/.bw-unpacked"
rm -rf "$tree"
mv "$work/tree" "$tree"
