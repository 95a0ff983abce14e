#!/usr/bin/env bash
# Builds the Debian package from a build with the default directories,
# installs it with dpkg, runs what it installed, and removes it again.  The
# package is purged on every way out, so the machine is left as it was.
#
#   BUILD_DIR        build tree (default: build/package)
#   VELK_CMAKE_ARGS  extra configure arguments (e.g. -DVELK_WERROR=ON)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build/package}
package=velkd

skip() { echo "package-roundtrip: skipped: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null || skip "no dpkg on this machine"
# Never replace or remove an installation that is not ours.
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
  skip "a $package package is already installed"
fi
for path in /usr/sbin/velkd /etc/velk; do
  [ ! -e "$path" ] || skip "$path already exists"
done

"$top/scripts/install-deps.sh"

read -r -a extra <<<"${VELK_CMAKE_ARGS:-}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELK_INSTALL_DIR=/usr/share/lib/velk \
  -DVELK_LIBRARY_DIR=/usr/lib/velk \
  -DVELK_PROPERTIES_DIR=/etc/velk \
  "${extra[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/${package}_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
deb=$(ls "$build"/${package}_*.deb)
echo "package-roundtrip: built $(basename "$deb")"

installed=0
cleanup() {
  local status=$?
  [ "$status" -eq 0 ] || echo "package-roundtrip: failed (status $status)" >&2
  if [ "$installed" -eq 1 ]; then
    dpkg --purge "$package" >/dev/null || echo "package-roundtrip: purge failed" >&2
  fi
}
trap cleanup EXIT INT TERM

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

installed=1
dpkg -i "$deb" >/dev/null

# Run a command, capturing stdout, stderr and the exit status.
run() {
  set +e
  out=$("$@" 2>"$build/stderr"); status=$?
  set -e
  err=$(cat "$build/stderr")
}

run /usr/sbin/velkd
[ "$status" -eq 2 ] || fail "velkd without a word exited $status, expected 2"
[ -z "$out" ] || fail "velkd without a word wrote to standard output: $out"
[ "$err" = "Usage: velkd change-detect | disable | enable | is-enabled | reload | restart | start | status | stop" ] ||
  fail "velkd without a word: unexpected standard error: $err"

run /usr/sbin/velkd status
[ "$status" -eq 3 ] || fail "velkd status exited $status, expected 3"
[ "$out" = "Checking Tesmar status ... Not running" ] || fail "velkd status printed: $out"

page=/usr/share/man/man8/velkd.8.gz
if [ ! -e "$page" ] && grep -qs 'path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  # dpkg on this machine drops manual pages: render the packaged one.
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man8/velkd.8.gz >"$build/velkd.8.gz"
  page=$build/velkd.8.gz
fi
rendered=$(MANWIDTH=80 man -l "$page" 2>"$build/stderr") || fail "man -l $page failed"
grep -q "SERVICE MANAGER ENTRY POINTS" <<<"$rendered" || fail "the manual page does not render its sections"
[ ! -s "$build/stderr" ] || fail "man -l complained: $(cat "$build/stderr")"

conffiles=$(dpkg-query -W -f='${Conffiles}' "$package")
for file in /etc/velk/velkd.properties /etc/velk/os.properties; do
  [ -f "$file" ] || fail "$file is not installed"
  grep -qF "$file" <<<"$conffiles" || fail "$file is not a configuration file of the package"
done
for file in /usr/share/bash-completion/completions/velkd /usr/include/tovi/tovi.h; do
  [ -f "$file" ] || fail "$file is not installed"
done
pkg-config --exists tovi || fail "pkg-config does not find tovi"
# An administrator's change to a configuration file survives a reinstall.
echo "DaemonPort = 3809" >>/etc/velk/os.properties
dpkg -i "$deb" >/dev/null </dev/null
tail -n 1 /etc/velk/os.properties | grep -qxF "DaemonPort = 3809" ||
  fail "reinstalling replaced the changed /etc/velk/os.properties"
depends=$(dpkg-query -W -f='${Depends}' "$package")
grep -q libc6 <<<"$depends" || fail "no library dependencies found: '$depends'"

dpkg --purge "$package" >/dev/null
installed=0
for path in /usr/sbin/velkd /etc/velk /usr/share/man/man8/velkd.8.gz; do
  [ ! -e "$path" ] || fail "$path is still there after the purge"
done

[ "$failures" -eq 0 ] || { echo "package-roundtrip: $failures check(s) failed"; exit 1; }
echo "package-roundtrip: built, installed, ran and purged $package"
