#!/bin/sh
# Builds every libFuzzer target (clang 14, AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs each for a while over a copy of its
# seed corpus. Any finding (a crash, a sanitizer report, a leak, a time-out)
# fails the script; the input that found it is kept under the build folder.
#
#   scripts/fuzz.sh [seconds per target]     (default 45)
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-45}
build=build-fuzz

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
cmake --build "$build" -j"$(nproc)" --target $names

echo "$targets" | while read -r name dir seeds; do
  [ -n "$name" ] || continue
  work="$build/fuzz-run/$name"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp "$seeds"/* "$work/corpus/"
  echo "fuzz: $name for $seconds s"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/$dir/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" \
      >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    echo "fuzz: $name found a fault; its input is in $work/findings/" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/log" | sed "s/^/fuzz: $name /"
done
