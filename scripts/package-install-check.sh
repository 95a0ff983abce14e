#!/usr/bin/env bash
# Installs the three packages built by scripts/package-check.sh into the
# current root and tries them as an administrator and a library user would:
#
#  - `velkd` prints its usage and exits 2; `velkd status` exits 3;
#  - `man velkd` and `man 3 tovi` render, within 80 columns;
#  - `pkg-config --cflags --libs tovi` works, and a C program built with it
#    links against the packaged library and runs;
#  - under a running systemd, `dpkg -r velkd` stops the running unit and
#    reloads systemd; `dpkg --purge velkd` removes the configuration files.
#
#   scripts/package-install-check.sh --throwaway-root DEB_DIR [DAEMON_JAR]
#
# It installs packages and changes files under / as it goes: run it only as
# root in a root that is thrown away afterwards (scripts/fresh-root.sh makes
# one), never on a machine's own root, and say so with --throwaway-root.
# DEB_DIR holds velkd, libtovi1 and libtovi-dev.  For the running unit the
# reference daemon's jar is put where the unit looks for it, for the check
# only: DAEMON_JAR, or else one built here from refdaemon/ (which installs a
# JDK).  The systemd is booted in namespaces of its own by
# tests/systemd/boot_systemd.sh, as the test suite does.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

[ "${1:-}" = --throwaway-root ] && [ $# -ge 2 ] || {
  sed -n '12,14p' "$0" >&2
  exit 2
}
debs=$(cd "$2" && pwd)
jar=${3:-}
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
step "installing the packages and what the checks use"
apt-get update -qq
# The checks' own tools: man, a C compiler, pkg-config, systemd and the
# namespace tools its boot needs.
apt-get install -y -qq --no-install-recommends man-db gcc libc6-dev pkgconf systemd \
  util-linux iproute2 </dev/null >"$work/apt-tools.log" 2>&1 ||
  { cat "$work/apt-tools.log"; exit 1; }
# The packages as an administrator installs them, Recommends included.
apt-get install -y -qq "$debs"/velkd_*.deb "$debs"/libtovi1_*.deb "$debs"/libtovi-dev_*.deb \
  </dev/null >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }

# Runs a command, capturing standard output, standard error and status.
run() {
  set +e
  out=$("$@" 2>"$work/stderr")
  status=$?
  set -e
  err=$(cat "$work/stderr")
}

step "the tool"
run velkd
[ "$status" -eq 2 ] || fail "velkd without a word exited $status, expected 2"
[ -z "$out" ] || fail "velkd without a word wrote to standard output: $out"
[ "$err" = "Usage: velkd change-detect | disable | enable | is-enabled | reload | restart | start | status | stop" ] ||
  fail "velkd without a word: standard error: $err"
# In a network namespace of its own, with no loopback up: nothing answers.
run unshare --net velkd status
[ "$status" -eq 3 ] || fail "velkd status exited $status, expected 3"
[ "$out" = "Checking Tesmar status ... Not running" ] || fail "velkd status printed: $out"

step "the manual pages"
for page in "velkd" "3 tovi"; do
  # shellcheck disable=SC2086
  run env LC_ALL=C MANWIDTH=80 man $page
  [ "$status" -eq 0 ] || fail "man $page exited $status: $err"
  [ -z "$err" ] || fail "man $page complained: $err"
  grep -q "^SEE ALSO" <<<"$out" || fail "man $page does not render its sections"
  wide=$(awk 'length > 80' <<<"$out")
  [ -z "$wide" ] || fail "man $page has lines over 80 columns:"$'\n'"$wide"
done

step "the files and the configuration files"
for package in velkd libtovi1 libtovi-dev; do
  jars=$(dpkg -L "$package" | grep '\.jar$' || true)
  [ -z "$jars" ] || fail "$package holds a jar: $jars"
done
conffiles=$(dpkg-query -W -f='${Conffiles}' velkd)
for file in /etc/velk/velkd.properties /etc/velk/os.properties; do
  [ -f "$file" ] || fail "$file is not installed"
  grep -qF " $file " <<<"$conffiles" || fail "$file is not a configuration file of velkd"
done
[ -z "$(dpkg -L velkd | grep -F libtovi || true)" ] || fail "velkd holds the library"
[ "$(dpkg -L libtovi1 | grep -c '/libtovi\.so')" -eq 2 ] || fail "libtovi1 holds more than libtovi.so.1*"

step "the library through pkg-config"
run pkg-config --cflags --libs tovi
[ "$status" -eq 0 ] || fail "pkg-config --cflags --libs tovi failed: $err"
flags=$out
cat >"$work/prog.c" <<'PROG'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tovi/tovi.h>
#include <tovi/sasl.h>

int main(void)
{
    char *text = NULL;
    int n = base64_encode((const unsigned char *)"tovi", 4, &text);
    int ok = n == 8 && strcmp(text, "dG92aQ==") == 0 && getDaemonPort() == 3809 &&
             strcmp(getDaemonInstallDir(), "/usr/share/lib/velk") == 0 &&
             strcmp(getDaemonPropertiesDir(), "/etc/velk") == 0;
    printf("%s %d %s\n", text != NULL ? text : "(null)", getDaemonPort(), getDaemonInstallDir());
    free(text);
    return ok ? 0 : 1;
}
PROG
# shellcheck disable=SC2086
if ! cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$work/prog" "$work/prog.c" $flags 2>"$work/cc.log"; then
  fail "a C program does not build with pkg-config's flags: $(cat "$work/cc.log")"
else
  run "$work/prog"
  [ "$status" -eq 0 ] || fail "the C program failed: $out $err"
  lib=$(realpath "$(ldd "$work/prog" | awk '$1 == "libtovi.so.1" { print $3 }')" 2>/dev/null) || lib=
  if [ -z "$lib" ]; then
    fail "the C program does not load libtovi.so.1"
  else
    dpkg -S "$lib" 2>/dev/null | grep -q '^libtovi1:' || fail "the C program loads $lib, not libtovi1's"
  fi
fi

step "removal under a running systemd"
# systemd, PID 1 of namespaces of its own; the packaged unit is installed
# into its view of the tree (its unit directories are its own).
state=$work/systemd
mkdir -p "$state/units/run"
echo velkd-package-check.target >"$state/target"
printf '[Unit]\nDescription=package check\nDefaultDependencies=no\n' \
  >"$state/units/run/velkd-package-check.target"
# This systemd boots no system, so the unit goes without the boot-time
# dependencies; its output is kept for failure messages.
mkdir -p "$state/units/run/velkd.service.d"
printf '[Unit]\nDefaultDependencies=no\n\n[Service]\nStandardOutput=append:%s\nStandardError=inherit\n' \
  "$state/unit.log" >"$state/units/run/velkd.service.d/10-check.conf"
unshare --pid --fork --kill-child=SIGKILL --mount --mount-proc --net --uts --ipc \
  "$top/tests/systemd/boot_systemd.sh" "$state" >"$state/boot.log" 2>&1 </dev/null &
unshare_pid=$!
stop_systemd() {
  kill -KILL "$unshare_pid" 2>/dev/null || true
  wait "$unshare_pid" 2>/dev/null || true
  local cg
  cg=$(cat "$state/cgroup" 2>/dev/null || true)
  if [ -n "$cg" ]; then
    for _ in $(seq 100); do
      find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || true
      [ -e "$cg" ] || break
      sleep 0.1
    done
  fi
}
trap stop_systemd EXIT

init=
for _ in $(seq 200); do
  init=$(cat "/proc/$unshare_pid/task/$unshare_pid/children" 2>/dev/null | awk '{ print $1 }') || init=
  [ -z "$init" ] || break
  sleep 0.1
done
inside() { nsenter -t "$init" -m -p -n "$@"; }
booted=0
if [ -n "$init" ]; then
  for _ in $(seq 200); do
    if [ "$(cat "/proc/$init/comm" 2>/dev/null)" = systemd ]; then
      case $(inside systemctl is-system-running 2>/dev/null || true) in
        running | degraded) booted=1; break ;;
      esac
    fi
    sleep 0.1
  done
fi
if [ "$booted" -ne 1 ]; then
  fail "the namespaced systemd did not boot: $(cat "$state/boot.log" "$state/console" 2>/dev/null | tail -n 20)"
else
  # The reference daemon's jar, where the unit's velkd svcStart looks.
  if [ -z "$jar" ]; then
    apt-get install -y -qq --no-install-recommends default-jdk-headless </dev/null >"$work/apt-jdk.log" 2>&1 ||
      { cat "$work/apt-jdk.log"; exit 1; }
    mkdir -p "$work/classes"
    javac --release 17 -d "$work/classes" "$top"/refdaemon/com/orvo/velk/daemon/velkd/*.java
    jar cf "$work/velkd.jar" -C "$work/classes" .
    jar=$work/velkd.jar
  fi
  mkdir -p /usr/share/lib/velk
  cp "$jar" /usr/share/lib/velk/velkd.jar
  # An administrator's change to a configuration file survives a reinstall.
  echo "DaemonPort = 3809" >>/etc/velk/os.properties
  # Installed again inside, so that the unit lands where this systemd looks
  # and the maintainer scripts talk to it.
  inside dpkg -i "$debs"/velkd_*.deb >"$work/dpkg-i.log" 2>&1 </dev/null ||
    fail "dpkg -i velkd inside: $(cat "$work/dpkg-i.log")"
  tail -n 1 /etc/velk/os.properties | grep -qxF "DaemonPort = 3809" ||
    fail "reinstalling replaced the changed /etc/velk/os.properties"
  [ "$(inside systemctl is-enabled velkd.service 2>/dev/null || true)" = disabled ] ||
    fail "the unit is enabled on installation"
  [ "$(inside systemctl is-active velkd.service 2>/dev/null || true)" = inactive ] ||
    fail "the unit is started on installation"
  [ "$(inside systemctl show -p NeedDaemonReload --value velkd.service 2>/dev/null)" = no ] ||
    fail "systemd was not reloaded on installation"
  run inside velkd start
  [ "$status" -eq 0 ] || fail "velkd start: $out $err (exit $status)"
  # What is checked here is the removal: give systemd's start job its
  # seconds to finish.
  for _ in $(seq 300); do
    active=$(inside systemctl is-active velkd.service 2>/dev/null || true)
    [ "$active" = activating ] || break
    sleep 0.1
  done
  if [ "$active" != active ]; then
    fail "the unit is $active after velkd start, expected active"
    inside systemctl status --no-pager velkd.service || true
    tail -n 30 "$state/console" "$state/unit.log"
  fi

  inside dpkg -r velkd >"$work/dpkg-r.log" 2>&1 || fail "dpkg -r velkd: $(cat "$work/dpkg-r.log")"
  active=$(inside systemctl is-active velkd.service 2>/dev/null || true)
  [ "$active" = inactive ] || fail "the unit is $active after dpkg -r, expected inactive"
  # systemd was reloaded: it no longer knows the removed unit file.
  load=$(inside systemctl show -p LoadState --value velkd.service 2>/dev/null || true)
  [ "$load" = not-found ] || fail "the unit's load state is $load after dpkg -r: no daemon-reload"
  left=$(inside sh -c 'for p in /proc/[0-9]*; do cat "$p/comm" 2>/dev/null; done' | grep -x java || true)
  [ -z "$left" ] || fail "a java process is left after dpkg -r"
  links=$(inside find /etc/systemd/system /run/systemd/system -name 'velkd.service' 2>/dev/null || true)
  [ -z "$links" ] || fail "links to the unit are left after dpkg -r: $links"
  [ ! -e /usr/sbin/velkd ] || fail "/usr/sbin/velkd is left after dpkg -r"
  for file in /etc/velk/velkd.properties /etc/velk/os.properties; do
    [ -f "$file" ] || fail "dpkg -r removed the configuration file $file"
  done
  rm -f /usr/share/lib/velk/velkd.jar
  rmdir /usr/share/lib/velk
fi
stop_systemd
trap - EXIT

step "purge"
dpkg -l velkd | grep -q '^rc' || dpkg -r velkd >/dev/null
dpkg --purge velkd >"$work/purge.log" 2>&1 || fail "dpkg --purge velkd: $(cat "$work/purge.log")"
for path in /etc/velk /usr/sbin/velkd; do
  [ ! -e "$path" ] || fail "$path is still there after the purge"
done
dpkg-query -W -f='${Status}' velkd 2>/dev/null | grep -q 'not-installed' ||
  [ -z "$(dpkg-query -W -f='${Status}' velkd 2>/dev/null)" ] || fail "velkd is still known to dpkg after the purge"

[ "$failures" -eq 0 ] || { echo "package-install-check: $failures check(s) failed (files in $work)"; exit 1; }
rm -rf "$work"
echo "package-install-check: installed, ran, removed and purged velkd, libtovi1 and libtovi-dev"
