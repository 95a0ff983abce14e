#!/usr/bin/env bash
# Installs the Debian packages that building velkd, the demo, the tests,
# the fuzzers (scripts/fuzz.sh) and the benchmark (bench/run.sh) need, and
# only those that are missing.  The names hold on Debian 12 (bookworm) and
# Debian 13 (trixie); default-jdk-headless is each release's own JDK.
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
  # exported symbols (nm, in build-essential).
  googletest libgtest-dev
  systemd dbus util-linux mount iproute2 procps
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
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
