# Sourced by package.sh and tarball.sh (with `me` set to the script's name):
# reads their options and fixes what makes a build reproducible; sets root,
# build, out and version. build_program then builds the static Release
# program and sets binary.
#
# SOURCE_DATE_EPOCH (default: the time of the last commit) fixes every time
# stamp; nothing of the caller's locale, time zone or umask reaches the
# result. JOBS sets the build's parallelism (default: the number of
# processors).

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

build_program() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBW_STATIC=ON -DBW_WERROR=OFF -DBW_SANITIZE= -DBW_FUZZ=OFF \
    -DBW_TESTS=OFF >/dev/null
  cmake --build "$build" --target bw-dump -j"${JOBS:-$(nproc)}"
  binary="$build/agents/bw-dump/bw-dump"
}
