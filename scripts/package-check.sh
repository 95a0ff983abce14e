#!/usr/bin/env bash
# Builds the Debian packages the way Debian builds them and checks them with
# lintian: dpkg-buildpackage -us -uc -b on a clean copy of the committed tree
# (HEAD, as a clean clone would have it), with the results outside it, then
# `lintian --fail-on error,warning` on the .changes.  Installing the packages
# is scripts/package-install-check.sh's part, in a throwaway root.
#
#   scripts/package-check.sh [OUT_DIR]
#
#   OUT_DIR  where the copy is built and the results go (default:
#            build/debian); the packages, the .changes and the .buildinfo
#            land in OUT_DIR/debs, the build log in OUT_DIR/build.log
#
# Installs the build dependencies debian/control names, and lintian, with
# apt-get when they are missing (as root).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/debian}
mkdir -p "$out"
out=$(cd "$out" && pwd)

fail() { echo "package-check: $*" >&2; exit 1; }

export DEBIAN_FRONTEND=noninteractive
apt_update() {
  [ -n "${apt_updated:-}" ] || apt-get update -qq
  apt_updated=1
}
# Installs packages as root, or says what is missing.
apt_install() {
  [ "$(id -u)" -eq 0 ] || fail "missing: $*; run as root to install them"
  apt_update
  apt-get install -y -qq --no-install-recommends "$@" </dev/null >/dev/null
}

# The packaging tools and lintian, then what debian/control names.
for tool in dpkg-buildpackage dpkg-checkbuilddeps dpkg-parsechangelog lintian; do
  command -v "$tool" >/dev/null || { apt_install dpkg-dev lintian; break; }
done

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
src=$out/src/velkd-$version
rm -rf "$out/src" "$out/debs"
mkdir -p "$out/src" "$out/debs"
git -C "$top" archive --format=tar --prefix="velkd-$version/" HEAD | tar -x -C "$out/src"

if ! missing=$(cd "$src" && dpkg-checkbuilddeps 2>&1); then
  [ "$(id -u)" -eq 0 ] || fail "$missing; run as root to install them"
  apt_update
  apt-get build-dep -y -qq "$src" </dev/null >/dev/null
fi

echo "package-check: dpkg-buildpackage -us -uc -b in $src"
if ! (cd "$src" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed (log: $out/build.log)"
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
changes=velkd_${version}_${arch}.changes
# Everything the .changes lists, and the .changes itself, side by side.
mv "$out/src/$changes" "$out/debs/"
awk '/^Files:/ { f = 1; next } /^[^ ]/ { f = 0 } f { print $5 }' "$out/debs/$changes" |
  while read -r file; do mv "$out/src/$file" "$out/debs/"; done
rm -rf "$src"

failures=0
check() { echo "FAIL: $*"; failures=$((failures + 1)); }

for package in velkd libtovi1 libtovi-dev velkd-dbgsym libtovi1-dbgsym; do
  deb=$out/debs/${package}_${version}_${arch}.deb
  if [ ! -f "$deb" ]; then
    check "no package $package"
    continue
  fi
  # The daemon's jars come with the daemon: no package of ours holds one.
  jars=$(dpkg-deb -c "$deb" | awk '$6 ~ /\.jar$/ { print $6 }')
  [ -z "$jars" ] || check "$package holds a jar: $jars"
done
extra=$(cd "$out/debs" && ls ./*.deb | grep -Ev "/(velkd|libtovi1|libtovi-dev)(-dbgsym)?_" || true)
[ -z "$extra" ] || check "packages nobody asked for: $extra"

echo "package-check: lintian $changes"
set +e
lintian --fail-on error,warning --display-info "$out/debs/$changes" >"$out/lintian.log" 2>&1
lintian_status=$?
set -e
cat "$out/lintian.log"
for level in E W I; do
  printf '%s: %s  ' "$level" "$(grep -c "^$level: " "$out/lintian.log")"
done
echo
[ "$lintian_status" -eq 0 ] || check "lintian reports errors or warnings (exit status $lintian_status)"

[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "package-check: built and checked $(cd "$out/debs" && echo ./*.deb | wc -w) packages in $out/debs"
