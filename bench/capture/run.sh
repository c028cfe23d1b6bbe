#!/bin/sh
# Capture benchmark entry point (needs root): bw-dump against tcpdump -U and
# fully buffered tcpdump on the loopback of a private network namespace.
#   bench/capture/run.sh [--binary PATH] [--quick] [--rounds N] [--packets N] [--json FILE]
# The binary defaults to $BW_DUMP_BINARY, else build/agents/bw-dump/bw-dump;
# build it in Release for meaningful figures.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
export AWS_EC2_METADATA_DISABLED=true
exec python3 "$here/run.py" "$@"
