#!/usr/bin/env bash
# lintian at every level it has (--pedantic -E -I --show-overrides) on the
# given .changes, .dsc or .deb files; fails on any error, warning, pedantic
# tag or override.  Informational and experimental tags are shown, and
# counted, but pass.
#
#   scripts/package-lintian.sh FILE...
#
# Two kinds of warning name no fault of the packages, and pass where they
# apply (each is shown as it passes):
#
#  - The lintian of Debian 12 is older than two things the packages use,
#    Policy 4.7.2 (newer-standards-version) and dpkg's Static-Built-Using
#    field (unknown-field).  A lintian that knows neither gives these; on
#    Debian 13, which knows both, they fail like any other.
#  - initial-upload-closes-no-bugs, while debian/changelog's one entry
#    closes no bug: the entry closes the ITP bug of the upload to Debian
#    once one is filed (debian/README.source), and then the tag fails too.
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
if ! grep -qx 'Static-Built-Using' /usr/share/lintian/data/fields/binary-fields 2>/dev/null; then
  expected+=('^W: velkd(-dbgsym)?: unknown-field Static-Built-Using$')
fi
if [ "$(grep -c '^[^ ]' "$top/debian/changelog")" -eq 1 ] &&
    [ -z "$(dpkg-parsechangelog -l "$top/debian/changelog" -S Closes)" ]; then
  expected+=('^W: (velkd|libtovi1|libtovi-dev): initial-upload-closes-no-bugs \[usr/share/doc/[^/]*/changelog\.Debian\.gz:1\]$')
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
