# Sourced by package.sh and tarball.sh (with `me` set to the script's name):
# reads their options and fixes what makes a build reproducible; sets root,
# arch, machine, build, out, strip_tool and version. build_program then builds the static Release
# program and sets binary.
#
# SOURCE_DATE_EPOCH (default: the time of the last commit) fixes every time
# stamp; nothing of the caller's locale, time zone or umask reaches the
# result. JOBS sets the build's parallelism (default: the number of
# processors).

usage() {
  echo "usage: $0 [-a ARCH] [-b BUILD_DIR] [-o OUT_DIR]" >&2
  exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
native=$(dpkg --print-architecture)
arch=$native
build=""
out="$root/out"
while getopts a:b:o:h opt; do
  case "$opt" in
    a) arch=$OPTARG ;;
    b) build=$OPTARG ;;
    o) out=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || usage

# The Debian architecture (arch), the GNU triplet of its C library and
# cross tools (triplet) and the machine name the kernel gives (machine).
case "$arch" in
  amd64) triplet=x86_64-linux-gnu machine=x86_64 ;;
  arm64) triplet=aarch64-linux-gnu machine=aarch64 ;;
  *) echo "$me: no build for the architecture '$arch' (amd64 or arm64)" >&2; exit 2 ;;
esac
# Another architecture than the machine's is cross-built with the toolchain
# file of its triplet, into a build folder of its own by default.
toolchain=""
if [ "$arch" != "$native" ]; then
  toolchain="$root/cmake/$triplet.cmake"
  [ -f "$toolchain" ] || { echo "$me: cannot build for $arch on $native (no $toolchain)" >&2; exit 2; }
  [ -n "$build" ] || build="$root/build-pkg-$arch"
fi
[ -n "$build" ] || build="$root/build-pkg"
strip_tool=strip
[ -z "$toolchain" ] || strip_tool="$triplet-strip"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) || [ -z "$SOURCE_DATE_EPOCH" ]; then
    echo "$me: not a git checkout; set SOURCE_DATE_EPOCH" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH
export LC_ALL=C.UTF-8 TZ=UTC
umask 022

version=$(sed -n 's/^project(bw-dump VERSION \([0-9][0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "$me: no version in CMakeLists.txt" >&2; exit 1; }

mkdir -p "$build" "$out"
build=$(cd "$build" && pwd)
out=$(cd "$out" && pwd)

# static_release_tree DIR: DIR is already configured as the release is
# built (Release, static, no sanitizer, no fuzzing, for this architecture).
static_release_tree() {
  [ -f "$1/CMakeCache.txt" ] || return 1
  for setting in CMAKE_BUILD_TYPE:STRING=Release BW_STATIC:BOOL=ON BW_SANITIZE:STRING= BW_FUZZ:BOOL=OFF; do
    grep -qx "$setting" "$1/CMakeCache.txt" || return 1
  done
  given=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$1/CMakeCache.txt")
  [ "$given" = "$toolchain" ]
}

# A tree configured as the release is (a developer's or CI's Release build,
# say) keeps the rest of its settings: its tests and warnings as errors
# don't change a byte of the program. Configuring it again stamps the
# program with SOURCE_DATE_EPOCH. Any other tree is configured for the
# release alone.
build_program() {
  if static_release_tree "$build"; then
    cmake -S "$root" -B "$build" >/dev/null
  else
    cmake -S "$root" -B "$build" ${toolchain:+-DCMAKE_TOOLCHAIN_FILE="$toolchain"} \
      -DCMAKE_BUILD_TYPE=Release -DBW_STATIC=ON -DBW_WERROR=OFF -DBW_SANITIZE= -DBW_FUZZ=OFF -DBW_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" --target bw-dump -j"${JOBS:-$(nproc)}"
  binary="$build/agents/bw-dump/bw-dump"
}
