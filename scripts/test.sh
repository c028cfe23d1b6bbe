#!/bin/sh
# Installs what bw-dump needs, then builds it and runs every test:
#   0. makes the Debian roots the tests run the program in and fetches the
#      Debian kernels they boot (once; cached in BW_CACHE/roots and
#      BW_CACHE/vm by scripts/make-roots.sh and scripts/make-vms.sh),
#      printing how long it took;
#   1. plain build (Release, warnings as errors): unit, integration,
#      end-to-end, package and documentation tests, and the static release
#      program in other root file systems and in virtual machines booting
#      Debian's amd64 kernels;
#      then README's demonstration (scripts/demo.sh) on that build;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build (clang, with the
#      fuzz targets): the same tests;
#   3. ThreadSanitizer build: the tests of everything that starts threads
#      (logger, seconds counter, resolver, tasks, capture handle, driver) and
#      the end-to-end capture and signal tests;
#   4. every fuzz target of the sanitizer build for a short time over its
#      seed corpus;
#   5. on x86-64, everything cross-built for 64-bit Arm: the unit tests under
#      qemu-user, the package and tarball (reproducible, lintian-clean), the
#      end-to-end cases in a virtual machine booting Debian's arm64 kernel,
#      and the decoder's fuzz corpus (as stage 4 left it) decoded as on
#      x86-64.
# Each stage prints how long it took. Run as root: the end-to-end tests
# create users and network namespaces.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$(date +%s)

stage() {
  name=$1
  shift
  t0=$(date +%s)
  echo "== $name"
  "$@"
  echo "== $name: $(($(date +%s) - t0)) s (total $(($(date +%s) - started)) s)"
}

# Stamped with the commit's time, as a release is, so that the package tests
# package this very program.
release_time() {
  if t=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$t" ]; then
    export SOURCE_DATE_EPOCH="$t"
  fi
}

# Release, as the package and the tarball are built: the optimizer's own
# warnings fail the build here. No test depends on the build type.
plain() {
  release_time
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBW_WERROR=ON >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build -L unit -j"$jobs" --output-on-failure
  ctest --test-dir build -LE unit -j"$jobs" --output-on-failure
}

# clang builds the sanitizer tree (in about half the time g++ takes to
# instrument the same code) and its fuzz targets with it; g++ has had its
# warnings in the plain build.
asan() {
  CC=clang CXX=clang++ cmake -S . -B build-asan -DBW_WERROR=ON -DBW_SANITIZE=address,undefined -DBW_FUZZ=ON \
    >/dev/null
  cmake --build build-asan -j"$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"
}

# The test executables of the libraries whose modules start threads (the
# logger, the seconds counter, the resolver, tasks, the capture handle, the
# driver): every library but the configuration and the AWS client.
TSAN_TESTS="core_test log_test support_test capture_test driver_test"

# Optimised less and with line tables only, which is all a report needs: the
# build is most of the stage.
tsan() {
  cmake -S . -B build-tsan -DBW_WERROR=ON -DBW_SANITIZE=thread \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  # shellcheck disable=SC2086
  cmake --build build-tsan -j"$jobs" --target bw-dump $TSAN_TESTS
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
  for t in $TSAN_TESTS; do
    echo "-- build-tsan/$t"
    # A signal a thread sends to its own process just before it ends can be
    # lost under ThreadSanitizer, which delivers signals late; the queue test
    # that does so runs in the other builds, and the relay end to end below.
    # The runtime's own thread keeps the permitted capabilities, which the
    # capability tests (thread by thread) can't allow for: they run in the
    # other builds.
    timeout 600 "build-tsan/$t" --gtest_brief=1 \
      --gtest_filter=-SignalsDeathTest.FirstSignalIsQueuedAndLaterOnesLoseTheirDefaultEffect:DropForGood.*:RealCapabilitiesDeathTest.*
  done
  # The end-to-end suites that capture and stop on signals, on the
  # ThreadSanitizer binary (a report makes it exit 66, which they catch).
  (cd tests/e2e && BW_DUMP_BINARY="$PWD/../../build-tsan/agents/bw-dump/bw-dump" \
    PYTHONDONTWRITEBYTECODE=1 python3 -m unittest test_capture test_hardening)
}

# What qemu-user cannot run: packet capture (PACKET_VERSION and libpcap's
# ethtool ioctls are not emulated) and the capability tests that read every
# thread's sets from /proc. The virtual machine runs the program's capture,
# whose capabilities are dropped and checked at every start, on a real kernel.
ARM64_NOT_UNDER_QEMU="RealCapabilitiesDeathTest.AfterLoadTasksStartWithoutAndDropForGoodLeavesNone|\
PcapLibpcapTest.UnknownInterfaceIsCreatedAndRefusedAtActivation|OpenerTest.RealHookAndUnknownInterfaceFailAtActivation"

# 64-bit Arm, cross-built on an x86-64 machine, Release and static as it is
# released: the unit tests under qemu-user; the package and tarball of this
# very program, built again and compared, lintian-clean; the end-to-end
# cases in a virtual machine booting Debian's arm64 kernel; and every input
# of the decoder's fuzz corpus, as the fuzz stage left it, decoded on Arm as
# on x86-64.
arm64() {
  if [ "$(dpkg --print-architecture)" != amd64 ]; then
    echo "not an x86-64 machine: no cross build for arm64"
    return 0
  fi
  release_time
  cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DBW_WERROR=ON >/dev/null
  cmake --build build-arm64 -j"$jobs"
  ctest --test-dir build-arm64 -L 'unit|package|vm' -E "$ARM64_NOT_UNDER_QEMU" -j"$jobs" --output-on-failure
  corpus=agents/proto/pcap/pkt/fuzz_corpus
  [ ! -d build-asan/fuzz-run/pkt_fuzz/corpus ] || corpus=build-asan/fuzz-run/pkt_fuzz/corpus
  build/agents/proto/pcap/pkt/pkt_replay "$corpus" >build-arm64/replay-amd64.txt
  qemu-aarch64-static build-arm64/agents/proto/pcap/pkt/pkt_replay "$corpus" >build-arm64/replay-arm64.txt
  cmp build-arm64/replay-amd64.txt build-arm64/replay-arm64.txt
  echo "decoder corpus: $(wc -l <build-arm64/replay-arm64.txt) inputs decoded alike on x86-64 and arm64 ($corpus)"
}

# Without the Debian archive the roots cannot be made nor the kernels
# fetched; the tests that need them say so and skip.
roots() {
  for script in make-roots.sh make-vms.sh; do
    status=0
    "./scripts/$script" || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 75 ] || return 1
  done
}

stage "install dependencies" ./scripts/install-deps.sh
stage "test roots (Debian 11 and 13) and kernels" roots
stage "plain build and tests" plain
stage "demonstration" ./scripts/demo.sh
stage "ASan+UBSan build and tests" asan
stage "ThreadSanitizer build and threaded tests" tsan
stage "fuzz targets" ./scripts/fuzz.sh 30 build-asan
stage "arm64 build, unit tests under qemu-user, package and virtual machine" arm64
echo "== all stages passed in $(($(date +%s) - started)) s"
