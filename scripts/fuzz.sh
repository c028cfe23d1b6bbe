#!/bin/sh
# Builds every libFuzzer target (clang 14, AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs each for a while over a copy of its
# seed corpus, as many side by side as there are processors. Any finding (a
# crash, a sanitizer report, a leak, a time-out) fails the script; the input
# that found it is kept under the build folder.
#
#   scripts/fuzz.sh [seconds per target] [build folder]
#
# Defaults: 45 seconds, build-fuzz. The folder may be an AddressSanitizer
# build configured as below (clang, BW_FUZZ=ON): its targets are reused.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-45}
build=${2:-build-fuzz}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B "$build" -DBW_FUZZ=ON -DBW_SANITIZE=address,undefined >/dev/null

# target, folder of the executable, seed corpus
targets="
config_fuzz_cmdline config config/fuzz_corpus/config_fuzz_cmdline
config_fuzz_json config config/fuzz_corpus/config_fuzz_json
config_fuzz_normalize config config/fuzz_corpus/config_fuzz_normalize
pkt_fuzz agents/proto/pcap/pkt agents/proto/pcap/pkt/fuzz_corpus
aws_fuzz_responses aws aws/fuzz_corpus/aws_fuzz_responses
pattern_fuzz core/pattern core/pattern/fuzz_corpus
"

names=$(echo "$targets" | awk 'NF { print $1 }')
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $names

# fuzz_one NAME DIR SEEDS: one target's run; its log in the work folder.
fuzz_one() {
  work="$build/fuzz-run/$1"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp "$3"/* "$work/corpus/"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/$2/$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" >"$work/log" 2>&1
}

# report NAME STATUS: its figures, or the end of its log and where the input is.
report() {
  work="$build/fuzz-run/$1"
  if [ "$2" -ne 0 ]; then
    tail -n 60 "$work/log"
    echo "fuzz: $1 found a fault; its input is in $work/findings/" >&2
    failed=1
    return
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log" | sed "s/^/fuzz: $1 /"
}

failed=0
running=""
# Waits for the targets running now, then reports them in order.
finish() {
  for entry in $running; do
    status=0
    wait "${entry#*=}" || status=$?
    report "${entry%=*}" "$status"
  done
  running=""
}

count=0
while read -r name dir seeds; do
  [ -n "$name" ] || continue
  echo "fuzz: $name for $seconds s"
  fuzz_one "$name" "$dir" "$seeds" &
  running="$running $name=$!"
  count=$((count + 1))
  if [ "$count" -ge "$jobs" ]; then
    finish
    count=0
  fi
done <<END
$targets
END
finish
exit "$failed"
