#!/bin/sh
# Installs the Debian packages bw-dump needs to build, test and run, then
# fetches the Debian source packages the build compiles itself
# (scripts/fetch-sources.sh, into BW_CACHE, default /var/cache/bw-dump).
# Idempotent: does nothing (and says nothing) when everything is present.
set -eu

PACKAGES="build-essential cmake pkg-config clang libclang-rt-14-dev \
libfmt-dev nlohmann-json3-dev libssl-dev \
libgtest-dev libgmock-dev libbenchmark-dev \
iproute2 util-linux libcap2-bin tcpdump python3 python3-botocore openssl \
passwd procps adduser dpkg-dev lintian man-db groff-base strace \
flex bison debian-archive-keyring debootstrap qemu-system-x86"

# The cross build for 64-bit Arm on an x86-64 machine: Debian's cross
# compiler, the arm64 packages of the libraries it links (apt moves the
# machine's own copies of the same libraries to the same version, which
# multiarch requires) and qemu for its tests.
ARM64_PACKAGES="g++-aarch64-linux-gnu libc6-dev:arm64 libssl-dev:arm64 libfmt-dev:arm64 \
libgtest-dev:arm64 libgmock-dev:arm64 qemu-system-arm qemu-user-static"
cross=""
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  cross=arm64
  PACKAGES="$PACKAGES $ARM64_PACKAGES"
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "$cross" ] && ! dpkg --print-foreign-architectures | grep -qx "$cross"; then
    $SUDO dpkg --add-architecture "$cross"
  fi
  $SUDO apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

"$(dirname "$0")/fetch-sources.sh"
