#!/usr/bin/env bash
# Each script of scripts/ that a person runs prints its own usage, and
# exits 2, when its command line is wrong; those that take no arguments
# print it on standard output, and exit 0, for -h.  The usage is a usage
# function's "Usage: scripts/NAME ...", or the synopsis line of the
# script's header, "#   scripts/NAME ...".
#   usage_test.sh SOURCE_DIR
set -euo pipefail
top=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# SCRIPT STATUS STREAM ARG...: scripts/SCRIPT ARG... exits STATUS with its
# usage on STREAM (out or err).
expect_usage() {
  local script=$1 want=$2 stream=$3 status=0
  shift 3
  "$top/scripts/$script" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq "$want" ] || fail "scripts/$script $*: exit status $status, expected $want"
  grep -qE "^(Usage: |#   )scripts/$script( |$)" "$work/$stream" ||
    fail "scripts/$script $*: no usage line on standard $stream: $(head -n 3 "$work/$stream")"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while read -r script status stream args; do
  # shellcheck disable=SC2086 # the words of a case
  expect_usage "$script" "$status" "$stream" $args
done <<'CASES'
demo.sh                  2 err  unexpected
fuzz.sh                  2 err  unexpected
test.sh                  2 err  unexpected
demo.sh                  0 out  --help
fuzz.sh                  0 out  -h
test.sh                  0 out  -h
fresh-root.sh            2 err  -Z
package-orig.sh          2 err
package-lintian.sh       2 err
package-install-check.sh 2 err  --not-a-throwaway-root
CASES
[ "$failures" -eq 0 ]
