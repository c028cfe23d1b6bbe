#!/bin/sh
# Fetches what the virtual-machine tests boot, into a cache:
#
#   ./scripts/make-vms.sh
#
# Debian's own kernels, as hosts run them: Debian 12's arm64 kernel (6.1),
# and Debian 11's, 12's and 13's amd64 kernels (5.10, 6.1, 6.12); and
# Debian 12's static busybox for each architecture (the guests' shell and
# tools). Each comes from the Debian archive (http://deb.debian.org/debian)
# with apt, checked against debian-archive-keyring, into an apt state of its
# own (the machine's apt configuration and architectures are not touched),
# and is unpacked, not installed:
#
#   $BW_CACHE/vm/<suite>-<arch>/vmlinuz        the kernel
#   $BW_CACHE/vm/<suite>-<arch>/modules/       the network card's modules, and
#                                              "order", the order to load them
#   $BW_CACHE/vm/<suite>-<arch>/package        the package and version it came from
#   $BW_CACHE/vm/busybox-<arch>                static busybox
#
# BW_CACHE defaults to /var/cache/bw-dump. Idempotent: does nothing, and says
# nothing, when everything is there (a kernel is fetched again only when its
# folder is missing or lacks a file; remove it to take a newer one). Two runs
# at once are serialised by a lock. Needs root (apt's downloads), apt and
# dpkg-deb.
#
# Exit status: 0 when everything is there, 75 when the archive cannot be
# reached (the tests that need it skip themselves then), 1 otherwise.
set -eu

cache=${BW_CACHE:-/var/cache/bw-dump}
dir="$cache/vm"
mirror=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# suite, architecture, whether its guest has a network card: the kernels the
# tests boot. The Arm guest reaches a fake server on the host (the Parameter
# Store case); the others capture on their own loopback only.
kernels="
bookworm arm64 net
bullseye amd64 -
bookworm amd64 -
trixie amd64 -
"

# The modules of the network card (virtio over MMIO, which the Arm machine
# has), in the order they are loaded; the kernel has virtio itself built in.
net_modules="drivers/virtio/virtio_mmio.ko net/core/failover.ko drivers/net/net_failover.ko drivers/net/virtio_net.ko"

# kernel_present SUITE ARCH NET: whether its folder has all it needs.
kernel_present() {
  [ -f "$dir/$1-$2/vmlinuz" ] && { [ "$3" != net ] || [ -f "$dir/$1-$2/modules/order" ]; }
}

present() {
  echo "$kernels" | while read -r suite arch net; do
    [ -n "$suite" ] || continue
    kernel_present "$suite" "$arch" "$net" || exit 1
  done || return 1
  for arch in amd64 arm64; do
    [ -x "$dir/busybox-$arch" ] || return 1
  done
}

present && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "make-vms.sh: needs root (apt's downloads)" >&2
  exit 1
fi

mkdir -p "$dir"
exec 9>"$dir/.lock"
flock 9

work=$(mktemp -d "$dir/.make.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

# apt_for SUITE ARCH: apt-get options for an apt state of its own, reading
# SUITE's index for ARCH; the index is fetched once per suite and arch.
apt_for() {
  state="$work/apt-$1-$2"
  if [ ! -d "$state" ]; then
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
    echo "deb [signed-by=$keyring] $mirror $1 main" >"$state/sources.list"
    : >"$state/status"
  fi
  echo "-q -o Dir::Etc::SourceList=$state/sources.list -o Dir::Etc::SourceParts=/dev/null" \
    "-o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null" \
    "-o Dir::State::Lists=$state/lists -o Dir::Cache=$state/cache -o Dir::State::Status=$state/status" \
    "-o APT::Architecture=$2 -o APT::Architectures=$2 -o APT::Sandbox::User=root"
}

# update SUITE ARCH: reads SUITE's index for ARCH (once).
update() {
  [ ! -f "$work/apt-$1-$2/updated" ] || return 0
  opts=$(apt_for "$1" "$2")
  # shellcheck disable=SC2086
  if ! apt-get $opts update >"$work/log" 2>&1; then
    if ! wget -q -T 20 -t 2 -O /dev/null "$mirror/dists/$1/InRelease"; then
      echo "make-vms.sh: the Debian archive ($mirror) cannot be reached; no virtual-machine files" >&2
      exit 75
    fi
    cat "$work/log" >&2
    echo "make-vms.sh: apt could not read $1's index for $2" >&2
    exit 1
  fi
  : >"$work/apt-$1-$2/updated"
}

# fetch SUITE ARCH PACKAGE: downloads PACKAGE's .deb of SUITE for ARCH into
# the current folder; prints the file's name.
fetch() {
  opts=$(apt_for "$1" "$2")
  # shellcheck disable=SC2086
  apt-get $opts download "$3" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    echo "make-vms.sh: could not download $3 ($1, $2)" >&2
    exit 1
  }
  ls ./"$3"_*.deb
}

# kernel_package SUITE ARCH: the kernel package linux-image-ARCH depends on,
# the suite's current kernel.
kernel_package() {
  opts=$(apt_for "$1" "$2")
  # shellcheck disable=SC2086
  apt-cache $opts depends "linux-image-$2" | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}

started=$(date +%s)
echo "$kernels" | while read -r suite arch net; do
  [ -n "$suite" ] || continue
  ! kernel_present "$suite" "$arch" "$net" || continue
  mkdir -p "$work/$suite-$arch" && cd "$work/$suite-$arch"
  update "$suite" "$arch"
  package=$(kernel_package "$suite" "$arch")
  [ -n "$package" ] || { echo "make-vms.sh: no kernel named by linux-image-$arch in $suite" >&2; exit 1; }
  deb=$(fetch "$suite" "$arch" "$package")
  dpkg-deb -x "$deb" tree
  out="$work/out-$suite-$arch"
  mkdir -p "$out"
  cp tree/boot/vmlinuz-* "$out/vmlinuz"
  if [ "$net" = net ]; then
    mkdir "$out/modules"
    for m in $net_modules; do
      cp tree/lib/modules/*/kernel/"$m" "$out/modules/"
      basename "$m" .ko >>"$out/modules/order"
    done
  fi
  dpkg-deb -f "$deb" Package Version >"$out/package"
  rm -rf "$dir/$suite-$arch"
  mv "$out" "$dir/$suite-$arch"
  cd "$work"
done
for arch in amd64 arm64; do
  [ ! -x "$dir/busybox-$arch" ] || continue
  mkdir -p "$work/busybox-$arch" && cd "$work/busybox-$arch"
  update bookworm "$arch"
  deb=$(fetch bookworm "$arch" busybox-static)
  dpkg-deb -x "$deb" tree
  install -m 0755 tree/bin/busybox "$dir/busybox-$arch"
  cd "$work"
done
echo "make-vms.sh: fetched the virtual machines' kernels and busybox in $(($(date +%s) - started)) s: $dir" >&2
