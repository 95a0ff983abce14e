#!/usr/bin/env bash
# Installs the Debian packages that building velkd, the demo, the tests,
# the fuzzers (scripts/fuzz.sh) and the benchmark (bench/run.sh) need, and
# only those that are missing.  The names hold on Debian 12 (bookworm) and
# Debian 13 (trixie); default-jdk-headless is each release's own JDK.
# Another apt at work (another checkout's install, unattended-upgrades)
# holds apt's and dpkg's locks: apt-get waits for them, 300 seconds at the
# most, and then fails.
set -euo pipefail

packages=(
  # The build: compilers, CMake, the libraries velkd and tovi use.
  build-essential cmake pkg-config git
  libsystemd-dev libkrb5-dev libsasl2-dev
  # The reference daemon and the daemon tests: javac, java, jcmd.
  default-jdk-headless
  # The tests: GoogleTest, a real systemd in namespaces (unshare, nsenter,
  # setpriv, findmnt, ip), process listings (ps), a throwaway Kerberos
  # realm (krb5kdc, kdb5_util, kadmin.local, kinit) and the SASL GSSAPI
  # plugin, the manual page lint (mandoc, groff), the completion, the
  # exported symbols (nm, in build-essential), the files a command opens
  # (strace).
  googletest libgtest-dev
  systemd dbus util-linux mount iproute2 procps strace
  krb5-kdc krb5-admin-server krb5-user libsasl2-modules-gssapi-mit
  mandoc man-db groff-base bash-completion
  # (The Debian packages' own tools, debhelper and lintian among them, are
  # installed by scripts/package-check.sh, which alone uses them.)
  # The fuzzers: clang with its libFuzzer and sanitizer runtimes.
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages, run as root to install: ${missing[*]}" >&2
  exit 1
fi

# apt-get ARG..., waiting for another apt's locks lock_wait seconds at the
# most.  apt-get itself waits for dpkg's lock (DPkg::Lock::Timeout); for the
# package lists' and the archives' locks it does not, and fails at once, so
# a run that failed on one of those is tried again, once a second, until
# the same bound is up.
lock_wait=300
apt_get() {
  local until=$((SECONDS + lock_wait)) err rc
  err=$(mktemp)
  while :; do
    rc=0
    apt-get -o DPkg::Lock::Timeout="$((until > SECONDS ? until - SECONDS : 0))" "$@" </dev/null 2>"$err" || rc=$?
    if [ "$rc" -eq 0 ] || ! grep -q '^E: Could not get lock' "$err"; then
      break
    fi
    if [ "$SECONDS" -ge "$until" ]; then
      echo "install-deps: another apt held its lock for more than $lock_wait s" >>"$err"
      break
    fi
    sleep 1
  done
  cat "$err" >&2
  rm -f "$err"
  return "$rc"
}

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
