#!/usr/bin/env bash
# velkd's main job on a fresh Debian 12 or 13 machine: installs what is
# missing, builds velkd and the reference daemon with the demo workflow preset
# of CMakePresets.json (installation directories inside the build tree), then
# launches the daemon through velkd, queries it, reloads it, asks for a
# change detection and stops it again.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/usage.sh
. "$top/scripts/usage.sh"
no_arguments "$@" <<'USAGE'
Usage: scripts/demo.sh
  DEMO_PORT   the daemon's UDP port (default: 38090)
The build tree is build/demo.
USAGE
"$top/scripts/install-deps.sh"

build=$top/build/demo
# shellcheck source=scripts/jobs.sh
. "$top/scripts/jobs.sh"
(cd "$top" && cmake --workflow --preset demo >/dev/null)
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
install_dir=$(cache_value VELK_INSTALL_DIR)
properties_dir=$(cache_value VELK_PROPERTIES_DIR)

mkdir -p "$install_dir" "$properties_dir" "$(cache_value VELK_LIBRARY_DIR)"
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
