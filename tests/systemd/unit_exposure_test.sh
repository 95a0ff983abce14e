#!/bin/sh
# Rates a unit, with drop-ins applied in the order given, as
# systemd-analyze security does offline, and fails when its overall exposure
# is above the limit (in tenths: 30 for 3.0):
#
#   unit_exposure_test.sh LIMIT UNIT [DROP-IN...]
#
# A drop-in is read as if appended to the unit, so the files are joined
# into one unit of the same name.
set -eu
limit=$1
unit=$2
shift 2

analyze=$(command -v systemd-analyze || true)
if [ -z "$analyze" ]; then
    echo "unit_exposure_test: no systemd-analyze" >&2
    exit 77
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat "$unit" "$@" >"$dir/$(basename "$unit")"
cd "$dir"
status=0
"$analyze" security --offline=yes --no-pager --threshold="$limit" "$(basename "$unit")" >report 2>&1 || status=$?
grep '^→ Overall exposure level' report || cat report
if [ "$status" -ne 0 ]; then
    echo "unit_exposure_test: exposure above $limit tenths" >&2
    grep '✗' report >&2 || true
    exit 1
fi
