#!/usr/bin/env bash
# Every exported function has its manual page: a link to tovi(3) beside
# it, and its name in the page's NAME section (where whatis finds it).
#   man_links_test.sh MAN3_DIR PAGE_SOURCE EXPORTED_LIST
set -euo pipefail
man3=$1 page=$2 list=$3
failures=0
while read -r function; do
  link=$man3/$function.3.gz
  if [ "$(readlink "$link" 2>/dev/null)" != tovi.3.gz ] || [ ! -f "$link" ]; then
    echo "FAIL: $link is not a link to tovi.3.gz"
    failures=$((failures + 1))
  fi
  grep -qE "^\.Nm $function( ,)?$" "$page" || { echo "FAIL: tovi(3) does not name $function"; failures=$((failures + 1)); }
done <"$list"
[ "$failures" -eq 0 ]
