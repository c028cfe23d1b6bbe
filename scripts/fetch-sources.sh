#!/bin/sh
# Fetches and unpacks the Debian source packages the build compiles itself
# and links statically, both from Debian 12 (bookworm):
#   libpcap 1.10.3-1, configured for Linux packet sockets only;
#   curl 7.88.1 (the revision bookworm carries now, with its security
#   fixes), configured for HTTP and HTTPS over OpenSSL only.
#
#   ./scripts/fetch-sources.sh
#
# Everything lands in the cache folder BW_CACHE (default /var/cache/bw-dump):
#
#   $BW_CACHE/apt/         a private apt set-up (sources list, package lists,
#                          download cache); the machine's own apt configuration
#                          and lists are neither read nor changed
#   $BW_CACHE/src/         the downloaded source packages (.dsc, .orig.tar.*,
#                          .debian.tar.xz) and their unpacked trees,
#                          $BW_CACHE/src/libpcap-1.10.3 and
#                          $BW_CACHE/src/curl-7.88.1, Debian's patches
#                          applied; the build's BW_LIBPCAP_SOURCE_DIR and
#                          BW_CURL_SOURCE_DIR point there
#
# apt checks every downloaded file against the index signed with Debian's
# archive key (debian-archive-keyring). Idempotent: does nothing, and says
# nothing, when the unpacked trees are already there. Needs apt, dpkg-dev
# (dpkg-source) and flock (util-linux); runs as any user who may write to
# BW_CACHE.
set -eu

cache=${BW_CACHE:-/var/cache/bw-dump}

# PACKAGE APT-VERSION UPSTREAM: APT-VERSION is what apt is asked for ("" for
# the suite's current revision of UPSTREAM).
PACKAGES="libpcap 1.10.3-1 1.10.3
curl - 7.88.1"

unpacked() {
  # The stamp is written last, so a tree without it is an interrupted unpack.
  [ -f "$cache/src/$1-$2/.bw-unpacked" ]
}

all_unpacked() {
  while read -r package _ upstream; do
    unpacked "$package" "$upstream" || return 1
  done <<EOF
$PACKAGES
EOF
}

all_unpacked && exit 0

mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/src"
# Two builds on one machine may fetch at once; the second one waits, then
# finds the trees there.
exec 9>"$cache/.lock"
flock 9
all_unpacked && exit 0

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

updated=""
work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT

# The newest .dsc of PACKAGE's UPSTREAM version in the cache; empty if none.
newest_dsc() {
  ls "$cache/src/${1}_$2"-*.dsc 2>/dev/null | sort -V | tail -n 1 || true
}

# Downloads and unpacks PACKAGE (APT-VERSION, "-" for the current revision)
# into $cache/src/PACKAGE-UPSTREAM.
fetch() {
  package=$1 version=$2 upstream=$3
  tree="$cache/src/$package-$upstream"
  if [ "$version" = "-" ]; then
    # The newest .dsc of that upstream version already here, if any.
    dsc=$(newest_dsc "$package" "$upstream")
    want=$package
  else
    dsc="$cache/src/${package}_$version.dsc"
    want="$package=$version"
  fi
  if [ -z "$dsc" ] || [ ! -f "$dsc" ]; then
    [ -n "$updated" ] || { apt_private update >/dev/null; updated=1; }
    (cd "$cache/src" && apt_private source --download-only "$want" >/dev/null)
    [ "$version" != "-" ] ||
      dsc=$(newest_dsc "$package" "$upstream")
  fi
  if [ -z "$dsc" ] || [ ! -f "$dsc" ]; then
    echo "fetch-sources.sh: apt did not download $package $upstream" >&2
    exit 1
  fi

  # Unpack beside the final place, then move it there in one step.
  work=$(mktemp -d "$cache/src/.unpack.XXXXXX")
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
  rm -rf "$work"
  work=""
}

while read -r package version upstream; do
  unpacked "$package" "$upstream" || fetch "$package" "$version" "$upstream"
done <<EOF
$PACKAGES
EOF
