#!/usr/bin/env bash
# The manual page must render without a single warning, under mandoc and
# under groff.
#   man_lint.sh PAGE
set -uo pipefail
page=$1
status=0
out=$(mandoc -T lint -W warning "$page" 2>&1) || status=1
[ -z "$out" ] || { echo "$out"; status=1; }
if command -v groff >/dev/null; then
  out=$(groff -mdoc -ww -z "$page" 2>&1) || status=1
  [ -z "$out" ] || { echo "$out"; status=1; }
fi
exit $status
