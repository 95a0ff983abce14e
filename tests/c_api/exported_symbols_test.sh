#!/usr/bin/env bash
# The shared library exports exactly the functions of its public headers:
# nothing internal leaks out, nothing public is missing.
#   exported_symbols_test.sh LIBRARY EXPECTED_LIST
set -euo pipefail
actual=$(nm -D --defined-only "$1" | awk '$2 == "T" { print $3 }' | sort)
if ! diff <(sort "$2") <(printf '%s\n' "$actual"); then
  echo "exported functions differ from $2 (< expected, > exported)" >&2
  exit 1
fi
