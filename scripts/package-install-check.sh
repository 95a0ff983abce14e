#!/usr/bin/env bash
# Builds the packages on this root (or takes them built), runs their
# autopkgtest suites against them (debian/tests: the tool, the library, the
# unit under a running systemd), and then what autopkgtest does not:
#
#  - every Build-Depends' first alternative installs (as a buildd takes
#    them), and dpkg-buildpackage builds the source package from its
#    upstream tarball (scripts/package-orig.sh) and the binary packages,
#    its tests included, and lintian at every level finds nothing to fail
#    on (scripts/package-lintian.sh) with this release's lintian;
#  - the packages hold no jar, and the sample properties files are
#    configuration files that survive a reinstall;
#  - velkd's documentation is the administrator's README.Debian, and its
#    installation says that the daemon's own package brings the jars;
#  - under a running systemd, `dpkg -r velkd` stops the running unit,
#    reloads systemd and removes the service lock in /run/velkd;
#    `dpkg --purge velkd` removes the configuration files.
#
#   scripts/package-install-check.sh --throwaway-root [DEB_DIR]
#
# It installs packages and changes files under / as it goes: run it only as
# root in a root that is thrown away afterwards (scripts/fresh-root.sh makes
# one), never on a machine's own root, and say so with --throwaway-root.
# DEB_DIR holds velkd, libtovi1 and libtovi-dev; without it they are built
# here from the committed tree.  autopkgtest runs with its null server: the
# throwaway root is the testbed.  The systemd is booted in namespaces of its
# own (scripts/namespaced-systemd.sh), as the test suite does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# The daemon's directories as the packages lay them out.
# shellcheck source=packaging/installation.conf
. "$top/packaging/installation.conf"

[ "${1:-}" = --throwaway-root ] && [ $# -le 2 ] || {
  grep -m 1 '^#   scripts/package-install-check.sh ' "$0" >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || { echo "package-install-check: needs root" >&2; exit 1; }
if dpkg-query -W -f='${Status}' velkd 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-install-check: velkd is installed already: not a fresh root" >&2
  exit 1
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
step() { echo "== $*"; }
work=$(mktemp -d /tmp/package-install-check.XXXXXX)
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get install -y -qq --no-install-recommends)
# quietly LOG COMMAND...: COMMAND's output goes to LOG, shown if it fails.
quietly() {
  local log=$1
  shift
  "$@" </dev/null >"$log" 2>&1 || {
    grep -m 10 -A 6 '^CMake Error' "$log" || true
    tail -n 40 "$log"
    echo "package-install-check: $* failed" >&2
    exit 1
  }
}
# run COMMAND...: its standard output in $out, standard error in $err and
# exit status in $status.
run() {
  set +e
  out=$("$@" 2>"$work/stderr")
  status=$?
  set -e
  err=$(cat "$work/stderr")
}
apt-get update -qq

if [ $# -eq 2 ]; then
  debs=$(cd "$2" && pwd)
else
  step "the Build-Depends (first alternatives only) and the build"
  quietly "$work/apt-dpkg-dev.log" "${apt[@]}" dpkg-dev
  # shellcheck disable=SC2016
  read -r -a build_deps < <(perl -MDpkg::Control::Info -MDpkg::Deps -e '
    my $bd = Dpkg::Control::Info->new($ARGV[0])->get_source->{"Build-Depends"};
    my $deps = deps_parse($bd, build_dep => 1, reduce_restrictions => 1, build_profiles => [],
                          host_arch => $ARGV[1], build_arch => $ARGV[1]);
    print join(" ", map { my @alt = $_->isa("Dpkg::Deps::OR") ? $_->get_deps : ($_); $alt[0]->{package} }
                    $deps->get_deps), "\n";' "$top/debian/control" "$(dpkg --print-architecture)")
  quietly "$work/apt-build-deps.log" "${apt[@]}" build-essential "${build_deps[@]}"
  mkdir -p "$work/build"
  # The upstream tarball, unpacked with debian/ beside it as dpkg-source
  # unpacks the source package.
  # shellcheck source=scripts/package-source.sh
  . "$top/scripts/package-source.sh"
  package_source "$work/build" || exit 1
  version=$package_version
  # shellcheck source=scripts/jobs.sh
  . "$top/scripts/jobs.sh"
  jobs=$CMAKE_BUILD_PARALLEL_LEVEL
  started=$(date +%s)
  (cd "$package_tree" && quietly "$work/build.log" \
    env DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc)
  echo "built in $(($(date +%s) - started)) s: $(grep -h '% tests passed' "$work/build.log")"
  debs=$work/build

  step "lintian of this release on the source and binary packages"
  quietly "$work/apt-lintian.log" "${apt[@]}" lintian
  "$top/scripts/package-lintian.sh" "$work/build/velkd_${version}_$(dpkg --print-architecture).changes" ||
    fail "lintian: see above"
fi
packages=("$debs"/velkd_*.deb "$debs"/libtovi1_*.deb "$debs"/libtovi-dev_*.deb)

step "installing the packages"
# As an administrator installs them, Recommends included.
quietly "$work/apt.log" apt-get install -y -qq "${packages[@]}"

step "autopkgtest (null server: this root is the testbed)"
quietly "$work/apt-autopkgtest.log" "${apt[@]}" autopkgtest
started=$(date +%s)
# The service suite asks for a container at least; the null server of
# Debian 13 claims no isolation at all, but this throwaway root, with the
# systemd the suite boots in namespaces of its own, is as good as one.
set +e
autopkgtest --no-built-binaries --ignore-restrictions=isolation-container \
  --output-dir "$work/autopkgtest" "${packages[@]}" "$top/" -- null >"$work/autopkgtest.log" 2>&1
status=$?
set -e
cat "$work/autopkgtest/summary" 2>/dev/null || tail -n 40 "$work/autopkgtest.log"
echo "autopkgtest: exit status $status in $(($(date +%s) - started)) s"
# 2 is a test skipped: every suite must run here.
if [ "$status" -ne 0 ]; then
  fail "autopkgtest exited $status"
  for test in $(awk '$2 != "PASS" { print $1 }' "$work/autopkgtest/summary" 2>/dev/null); do
    for stream in stdout stderr; do
      [ ! -s "$work/autopkgtest/$test-$stream" ] || { echo "-- $test, $stream:"; tail -n 40 "$work/autopkgtest/$test-$stream"; }
    done
  done
fi

step "the files and the configuration files"
for package in velkd libtovi1 libtovi-dev; do
  jars=$(dpkg -L "$package" | grep '\.jar$' || true)
  [ -z "$jars" ] || fail "$package holds a jar: $jars"
done
conffiles=$(dpkg-query -W -f='${Conffiles}' velkd)
for file in "$VELK_PROPERTIES_DIR/velkd.properties" "$VELK_PROPERTIES_DIR/os.properties"; do
  [ -f "$file" ] || fail "$file is not installed"
  grep -qF " $file " <<<"$conffiles" || fail "$file is not a configuration file of velkd"
done
[ -z "$(dpkg -L velkd | grep -F libtovi || true)" ] || fail "velkd holds the library"
# The administrator's notes, not the developers' README; and the word on
# installation that the daemon's own package brings its jars.
[ -f /usr/share/doc/velkd/README.Debian ] || fail "velkd has no README.Debian"
[ -z "$(dpkg -L velkd | grep -F README.md || true)" ] || fail "velkd holds the developers' README.md"
grep -qF "velkd: the Tesmar daemon is not installed" "$work/apt.log" ||
  fail "installing velkd without the daemon says nothing of its jars"
[ "$(dpkg -L libtovi1 | grep -c '/libtovi\.so')" -eq 2 ] || fail "libtovi1 holds more than libtovi.so.1*"

step "removal under a running systemd"
# The systemd, its namespace tools and the JDK for the reference daemon.
quietly "$work/apt-removal.log" "${apt[@]}" systemd dbus util-linux iproute2 default-jdk-headless
# The packaged unit is installed into its view of the tree below (its unit
# directories are its own).
. "$top/scripts/namespaced-systemd.sh"
state=$(mktemp -d "$work/systemd.XXXXXX")
trap namespaced_systemd_stop EXIT
inside() { in_namespaced_systemd "$@"; }
if ! namespaced_systemd_boot "$state" "$VELK_SYSTEMD_UNIT" 2>"$work/boot.err"; then
  fail "$(cat "$work/boot.err")"
else
  # The reference daemon's jar, where the unit's velkd svcStart looks.
  # (autopkgtest's service suite brought the JDK.)
  mkdir -p "$work/classes"
  javac --release 17 -d "$work/classes" "$top"/refdaemon/com/orvo/velk/daemon/velkd/*.java
  mkdir -p "$VELK_INSTALL_DIR"
  jar cf "$VELK_INSTALL_DIR/velkd.jar" -C "$work/classes" .
  # An administrator's change to a configuration file survives a reinstall.
  echo "DaemonPort = 3809" >>"$VELK_PROPERTIES_DIR/os.properties"
  # Installed again inside, so that the unit lands where this systemd looks
  # and the maintainer scripts talk to it.
  inside dpkg -i "${packages[0]}" >"$work/dpkg-i.log" 2>&1 </dev/null ||
    fail "dpkg -i velkd inside: $(cat "$work/dpkg-i.log")"
  tail -n 1 "$VELK_PROPERTIES_DIR/os.properties" | grep -qxF "DaemonPort = 3809" ||
    fail "reinstalling replaced the changed $VELK_PROPERTIES_DIR/os.properties"
  [ "$(inside systemctl is-enabled "$VELK_SYSTEMD_UNIT" 2>/dev/null || true)" = disabled ] ||
    fail "the unit is enabled on installation"
  [ "$(inside systemctl is-active "$VELK_SYSTEMD_UNIT" 2>/dev/null || true)" = inactive ] ||
    fail "the unit is started on installation"
  [ "$(inside systemctl show -p NeedDaemonReload --value "$VELK_SYSTEMD_UNIT" 2>/dev/null)" = no ] ||
    fail "systemd was not reloaded on installation"
  run inside velkd start
  [ "$status" -eq 0 ] || fail "velkd start: $out $err (exit $status)"
  # What is checked here is the removal: give systemd's start job its
  # seconds to finish.
  for _ in $(seq 300); do
    active=$(inside systemctl is-active "$VELK_SYSTEMD_UNIT" 2>/dev/null || true)
    [ "$active" = activating ] || break
    sleep 0.1
  done
  if [ "$active" != active ]; then
    fail "the unit is $active after velkd start, expected active"
    inside systemctl status --no-pager "$VELK_SYSTEMD_UNIT" || true
    tail -n 30 "$state/console" "$state/unit.log"
  fi

  # svcStart, run by the unit as root, took its turn through a lock file.
  lock=${VELK_PROPERTIES_DIR#/}
  inside test -f "/run/velkd/${lock//\//-}.lock" || fail "no service lock in /run/velkd after velkd start"

  inside dpkg -r velkd >"$work/dpkg-r.log" 2>&1 || fail "dpkg -r velkd: $(cat "$work/dpkg-r.log")"
  ! inside test -e /run/velkd || fail "/run/velkd is left after dpkg -r: $(inside ls -A /run/velkd)"
  active=$(inside systemctl is-active "$VELK_SYSTEMD_UNIT" 2>/dev/null || true)
  [ "$active" = inactive ] || fail "the unit is $active after dpkg -r, expected inactive"
  # systemd was reloaded: it no longer knows the removed unit file.
  load=$(inside systemctl show -p LoadState --value "$VELK_SYSTEMD_UNIT" 2>/dev/null || true)
  [ "$load" = not-found ] || fail "the unit's load state is $load after dpkg -r: no daemon-reload"
  left=$(inside sh -c 'for p in /proc/[0-9]*; do cat "$p/comm" 2>/dev/null; done' | grep -x java || true)
  [ -z "$left" ] || fail "a java process is left after dpkg -r"
  links=$(inside find /etc/systemd/system /run/systemd/system -name "$VELK_SYSTEMD_UNIT" 2>/dev/null || true)
  [ -z "$links" ] || fail "links to the unit are left after dpkg -r: $links"
  [ ! -e /usr/sbin/velkd ] || fail "/usr/sbin/velkd is left after dpkg -r"
  for file in "$VELK_PROPERTIES_DIR/velkd.properties" "$VELK_PROPERTIES_DIR/os.properties"; do
    [ -f "$file" ] || fail "dpkg -r removed the configuration file $file"
  done
  rm -f "$VELK_INSTALL_DIR/velkd.jar"
  rmdir "$VELK_INSTALL_DIR"
fi
namespaced_systemd_stop
trap - EXIT

step "purge"
dpkg -l velkd | grep -q '^rc' || dpkg -r velkd >/dev/null
dpkg --purge velkd >"$work/purge.log" 2>&1 || fail "dpkg --purge velkd: $(cat "$work/purge.log")"
for path in "$VELK_PROPERTIES_DIR" /usr/sbin/velkd; do
  [ ! -e "$path" ] || fail "$path is still there after the purge"
done
dpkg-query -W -f='${Status}' velkd 2>/dev/null | grep -q 'not-installed' ||
  [ -z "$(dpkg-query -W -f='${Status}' velkd 2>/dev/null)" ] || fail "velkd is still known to dpkg after the purge"

[ "$failures" -eq 0 ] || { echo "package-install-check: $failures check(s) failed (files in $work)"; exit 1; }
rm -rf "$work"
echo "package-install-check: installed, ran, removed and purged velkd, libtovi1 and libtovi-dev"
