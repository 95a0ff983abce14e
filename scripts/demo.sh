#!/usr/bin/env bash
# velkd's main job on a fresh Debian 12 or 13 machine: installs what is
# missing, builds velkd and the reference daemon with installation
# directories of their own inside the build tree, then launches the daemon
# through velkd, queries it, reloads it, asks for a change detection and
# stops it again.
#
#   BUILD_DIR   build tree (default: build/demo)
#   DEMO_PORT   the daemon's UDP port (default: 38090)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build=${BUILD_DIR:-$top/build/demo}
root=$build/root
install_dir=$root/usr/share/lib/velk
properties_dir=$root/etc/velk
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DVELK_INSTALL_DIR="$install_dir" -DVELK_LIBRARY_DIR="$root/usr/lib/velk" \
  -DVELK_PROPERTIES_DIR="$properties_dir" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

mkdir -p "$install_dir" "$properties_dir" "$root/usr/lib/velk"
cp "$build/refdaemon/velkd.jar" "$install_dir/"
cat >"$properties_dir/velkd.properties" <<PROPS
/* The demo's daemon, on a port of its own. */
DaemonPort = ${DEMO_PORT:-38090}
TransactionTimeout = 5
PROPS

velkd=$build/velkdctl/velkd
run() {
  echo "\$ velkd $1"
  local rc=0
  "$velkd" "$1" || rc=$?
  echo "(exit status $rc)"
  echo
}

# Whatever happens, leave no daemon of ours behind.
cleanup() {
  "$velkd" status >/dev/null 2>&1 && "$velkd" svcStop >/dev/null 2>&1 || true
}
trap cleanup EXIT

run status
run svcStart
run status
run reload
run change-detect
run svcStart
run svcStop
run status
