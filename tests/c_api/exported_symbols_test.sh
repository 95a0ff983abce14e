#!/usr/bin/env bash
# One list names the library's exports (tovi/exported_functions.txt); the
# library, the public headers and the Debian symbols file must each name
# exactly those: nothing internal or compiler-made leaks out of the library
# (weak template instantiations, unique objects), nothing public is missing,
# and the symbols file dpkg-gensymbols checks the build against says the same.
#   exported_symbols_test.sh LIST LIBRARY HEADER_DIR [SYMBOLS_FILE]
set -euo pipefail
list=$1 library=$2 headers=$3 symbols=${4:-}
failures=0
# compare WHAT NAMES: NAMES (one a line) against the list.
compare() {
  local differences
  if ! differences=$(diff <(sort "$list") <(sort <<<"$2")); then
    echo "FAIL: $1, against $list (< the list only, > $1 only):"
    echo "$differences"
    failures=$((failures + 1))
  fi
}
# Every defined dynamic symbol, whatever its kind: functions (T), weak
# definitions (W, V), data (D, B, R) and unique objects (u).
compare "the dynamic symbols of $library" "$(nm -D --defined-only "$library" | awk '{ print $3 }')"
compare "the TOVI_EXPORT declarations of $headers" \
  "$(cat "$headers"/*.h | sed -n 's/^TOVI_EXPORT [^(]*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*/\1/p')"
if [ -n "$symbols" ]; then
  compare "$symbols" "$(sed -n 's/^ \([^@ ]*\)@.*/\1/p' "$symbols")"
fi
[ "$failures" -eq 0 ]
