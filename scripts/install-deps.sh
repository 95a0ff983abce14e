#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing velkd need, and
# only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  googletest libgtest-dev
  libsystemd-dev systemd dbus
  libkrb5-dev krb5-kdc krb5-admin-server krb5-user
  libsasl2-dev libsasl2-modules-gssapi-mit
  openjdk-17-jdk-headless
  util-linux procps
  mandoc man-db bash-completion dpkg-dev file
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
