#!/usr/bin/env bash
# Each script of scripts/ and bench/ that a person runs prints its own
# usage, and exits 2, when its command line is wrong; those that take no
# arguments print it on standard output, and exit 0, for -h.  The usage is
# a usage function's "Usage: scripts/NAME ...", or the synopsis line of the
# script's header, "#   scripts/NAME ...".
#   usage_test.sh SOURCE_DIR
set -euo pipefail
top=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# SCRIPT STATUS STREAM ARG...: SCRIPT (a path from the top) with ARG...
# exits STATUS with its usage on STREAM (out or err).
expect_usage() {
  local script=$1 want=$2 stream=$3 status=0
  shift 3
  "$top/$script" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq "$want" ] || fail "$script $*: exit status $status, expected $want"
  grep -qE "^(Usage: |#   )$script( |$)" "$work/$stream" ||
    fail "$script $*: no usage line on standard $stream: $(head -n 3 "$work/$stream")"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
while read -r script status stream args; do
  # shellcheck disable=SC2086 # the words of a case
  expect_usage "$script" "$status" "$stream" $args
done <<'CASES'
scripts/demo.sh                  2 err  unexpected
scripts/fuzz.sh                  2 err  unexpected
scripts/test.sh                  2 err  unexpected
scripts/demo.sh                  0 out  --help
scripts/fuzz.sh                  0 out  -h
scripts/test.sh                  0 out  -h
scripts/fresh-root.sh            2 err  -Z
scripts/package-orig.sh          2 err
scripts/package-lintian.sh       2 err
scripts/package-install-check.sh 2 err  --not-a-throwaway-root
bench/package-build.sh           2 err  one-argument
CASES
[ "$failures" -eq 0 ]
