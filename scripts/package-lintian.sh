#!/usr/bin/env bash
# lintian at every level it has (--pedantic -E -I --show-overrides) on the
# given .changes, .dsc or .deb files; fails on any error, warning, pedantic
# tag or override.  Informational and experimental tags are shown, and
# counted, but pass.
#
#   scripts/package-lintian.sh FILE...
#
# Three tags name no fault of the packages, and pass where they apply (each
# is shown as it passes):
#
#  - newer-standards-version, from a lintian older than the Policy version
#    the packages follow (Debian 12's knows no 4.7.2); on a release whose
#    lintian knows it, it fails like any other.
#  - initial-upload-closes-no-bugs, while debian/changelog's one entry
#    closes no bug: the entry closes the ITP bug of the upload to Debian
#    once one is filed (debian/README.source), and then the tag fails too.
#  - no-homepage-field, while debian/control names no Homepage: the project
#    has no web site, and the field names none until it has one.
#
# The packages carry no lintian override.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || { grep -m 1 '^#   scripts/package-lintian.sh ' "$0" >&2; exit 2; }

# Extended regular expressions of the lines that pass.
expected=()
standards=$(sed -n 's/^Standards-Version: *//p' "$top/debian/control")
known=$(grep -m 1 -o '"version" *: *"[0-9.]*"' /usr/share/lintian/data/debian-policy/releases.json |
  grep -o '[0-9][0-9.]*' || true)
if [ -n "$known" ] && dpkg --compare-versions "$known" lt "$standards"; then
  expected+=("^W: velkd source: newer-standards-version ${standards//./\\.} ")
fi
if [ "$(grep -c '^[^ ]' "$top/debian/changelog")" -eq 1 ] &&
    [ -z "$(dpkg-parsechangelog -l "$top/debian/changelog" -S Closes)" ]; then
  expected+=('^W: (velkd|libtovi1|libtovi-dev): initial-upload-closes-no-bugs \[usr/share/doc/[^/]*/changelog\.Debian\.gz:1\]$')
fi
if ! grep -q '^Homepage:' "$top/debian/control"; then
  expected+=('^P: velkd source: no-homepage-field$')
fi

set +e
output=$(lintian --pedantic -E -I --show-overrides --fail-on none "$@" 2>&1)
status=$?
set -e
[ -z "$output" ] || printf '%s\n' "$output"
for level in E W P O I X; do
  printf '%s: %s  ' "$level" "$(grep -c "^$level: " <<<"$output" || true)"
done
echo "(lintian $(lintian --print-version))"
levels=$(grep -E '^[EWPO]: ' <<<"$output" || true)
unexpected=$(grep -Ev -f <(printf '%s\n' "${expected[@]}" '^$') <<<"$levels" || true)
passed=$(grep -E -f <(printf '%s\n' "${expected[@]}" '^$') <<<"$levels" || true)
[ -z "$passed" ] || sed 's/^/package-lintian: passes (see the top of this script): /' <<<"$passed"
if [ -n "$unexpected" ]; then
  echo "package-lintian: errors, warnings, pedantic tags or overrides:"
  printf '%s\n' "$unexpected"
  exit 1
fi
# lintian's own failure (with --fail-on none, its exit status says nothing else).
[ "$status" -eq 0 ] || { echo "package-lintian: lintian exited $status"; exit 1; }
