#!/bin/sh
# lintian on the built package: no error and no warning. Tags of lower
# severity are printed for the record.
#   lintian.sh OUT_DIR VERSION
set -eu
deb=$(ls "$1"/bw-dump_"$2"_*.deb)
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/install-deps.sh)" >&2; exit 1; }
lintian --display-info --pedantic --fail-on error,warning "$deb"
echo "lintian: no errors or warnings in $(basename "$deb")"
