#!/bin/sh
# Makes the root file systems of other Debian releases that the tests run
# bw-dump in, as tarballs in a cache:
#
#   ./scripts/make-roots.sh [SUITE...]      (default: bullseye trixie)
#
# bullseye is Debian 11 (glibc 2.31, older than the build machine's),
# trixie Debian 13 (a newer glibc). Each root is `debootstrap
# --variant=minbase` from the Debian archive (http://deb.debian.org/debian,
# checked against debian-archive-keyring) plus ca-certificates (the system CA
# bundle, update-ca-certificates) and libcap2-bin (setcap, for install.sh).
#
# The tarballs land in the cache folder BW_CACHE (default /var/cache/bw-dump),
# as $BW_CACHE/roots/SUITE.tar.gz, with SUITE.recipe beside each one holding
# the debootstrap arguments it was made with; a tarball whose recipe differs
# from this script's is made again. Idempotent: does nothing, and says
# nothing, when every tarball is there; otherwise says how long each one took.
# Two runs at once are serialised by a lock. Needs root and debootstrap.
#
# Exit status: 0 when every tarball is there, 75 when the archive cannot be
# reached (the tests that need the roots skip themselves then), 1 otherwise.
set -eu

cache=${BW_CACHE:-/var/cache/bw-dump}
dir="$cache/roots"
mirror=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
include=ca-certificates,libcap2-bin

[ $# -gt 0 ] || set -- bullseye trixie

recipe() {
  echo "debootstrap --variant=minbase --include=$include --keyring=$keyring $1 $mirror"
}

fresh() {
  [ -f "$dir/$1.tar.gz" ] && [ -f "$dir/$1.recipe" ] && [ "$(cat "$dir/$1.recipe")" = "$(recipe "$1")" ]
}

all_fresh() {
  for s in "$@"; do
    fresh "$s" || return 1
  done
}

all_fresh "$@" && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "make-roots.sh: needs root (debootstrap)" >&2
  exit 1
fi
command -v debootstrap >/dev/null || {
  echo "make-roots.sh: debootstrap is missing; run scripts/install-deps.sh" >&2
  exit 1
}

mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9

work=""
# Whatever debootstrap left mounted in the half-made root (it binds /dev
# inside containers) is unmounted before anything is removed, and removal
# never leaves the root's own file system.
cleanup() {
  [ -n "$work" ] || return 0
  grep -F " $work/" /proc/self/mounts | awk '{ print $2 }' | sort -r | while read -r m; do
    umount -l "$m" 2>/dev/null || true
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

for suite in "$@"; do
  fresh "$suite" && continue
  started=$(date +%s)
  if ! wget -q -T 20 -t 2 -O /dev/null "$mirror/dists/$suite/InRelease"; then
    echo "make-roots.sh: the Debian archive ($mirror) cannot be reached; no $suite root" >&2
    exit 75
  fi
  work=$(mktemp -d "$dir/.make.XXXXXX")
  if ! debootstrap --variant=minbase --include="$include" --keyring="$keyring" \
      "$suite" "$work/root" "$mirror" >"$work/log" 2>&1; then
    tail -n 30 "$work/log" >&2
    [ ! -f "$work/root/debootstrap/debootstrap.log" ] || tail -n 30 "$work/root/debootstrap/debootstrap.log" >&2
    echo "make-roots.sh: debootstrap of $suite failed" >&2
    exit 1
  fi
  # The downloaded packages and package lists are not needed to run.
  rm -rf "$work/root/var/cache/apt/archives/"*.deb "$work/root/var/lib/apt/lists/"*_*
  tar -C "$work/root" --numeric-owner --xattrs --xattrs-include='*' -czf "$work/root.tar.gz" .
  mv "$work/root.tar.gz" "$dir/$suite.tar.gz"
  recipe "$suite" >"$dir/$suite.recipe"
  cleanup
  work=""
  echo "make-roots.sh: made the $suite root in $(($(date +%s) - started)) s: $dir/$suite.tar.gz ($(du -h "$dir/$suite.tar.gz" | cut -f1))" >&2
done
