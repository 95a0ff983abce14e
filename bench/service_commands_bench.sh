#!/usr/bin/env bash
# velkd's service commands beside systemctl's, for the shipped unit under a
# private systemd booted in namespaces of its own (scripts/namespaced-systemd.sh),
# its methods running the velkd given and the reference daemon's jar: stop,
# start and restart, each tool from the same starting state, in interleaved
# rounds (the tool that goes first alternates).
#
# The manager holds as many units as a real host's does: FILLERS services
# of their own (default 400), oneshots that ran at its boot and stay
# active, beside the harness's, so that whatever a command makes the
# manager do for every unit (a reload re-reads every unit file) weighs as
# it does there.  The table names the units loaded.
#
# Every command is timed inside the namespaces, so nsenter's own cost is in
# neither figure.  Run as root; bench/run.sh calls it:
#
#   bench/service_commands_bench.sh BUILD_DIR VELKD [ROUNDS [FILLERS]]
#
# BUILD_DIR is the build tree whose daemon directories (root/ below it) and
# reference daemon (refdaemon/velkd.jar) are used, VELKD the velkd the
# unit's methods run.  Prints a table of medians, their spread over the
# rounds, the ratios and their targets.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: $0 BUILD_DIR VELKD [ROUNDS [FILLERS]]"
build=$(cd "${1:?$usage}" && pwd)
velkd=$(realpath "${2:?$usage}")
rounds=${3:-10}
fillers=${4:-400}

[ "$(id -u)" -eq 0 ] || { echo "bench: the service commands need root" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
unit=$(cache VELK_SYSTEMD_UNIT)
# shellcheck source=packaging/installation.conf
[ -n "$unit" ] || unit=$(. "$top/packaging/installation.conf" && echo "$VELK_SYSTEMD_UNIT")
install_dir=$(cache VELK_INSTALL_DIR)
runtime_dir=$(cache VELK_SYSTEMD_RUNTIME_DIRECTORY)
[ -f "$install_dir/velkd.jar" ] || { echo "bench: no velkd.jar in $install_dir" >&2; exit 1; }

# shellcheck source=scripts/namespaced-systemd.sh
. "$top/scripts/namespaced-systemd.sh"
state=$(mktemp -d /tmp/velkd-service-bench-XXXXXX)
cleanup() {
  namespaced_systemd_stop
  rm -rf "$state"
}
trap cleanup EXIT

# The unit as shipped, its placeholders filled as the suite's harness fills
# them: this velkd, this build's install directory.
sed -e "s|@VELKD_PATH@|$velkd|g" -e "s|@VELK_INSTALL_DIR@|$install_dir|g" \
  -e "s|@VELK_SYSTEMD_RUNTIME_DIRECTORY@|$runtime_dir|g" \
  -e "s|@VELK_PID_FILE@|/run/$runtime_dir/java.pid|g" \
  "$top/packaging/velkd.service.in" >"$state/$unit"

# The fillers, pulled in by the target the harness boots.
mkdir -p "$state/units/lib" "$state/units/run/$namespaced_systemd_target.d"
filler_names=()
for n in $(seq -w "$fillers"); do
  printf '[Unit]\nDescription=Filler %s of the benchmark\nDefaultDependencies=no\n\n[Service]\nType=oneshot\nRemainAfterExit=yes\nExecStart=/bin/true\n' \
    "$n" >"$state/units/lib/velkd-bench-filler-$n.service"
  filler_names+=("velkd-bench-filler-$n.service")
done
[ "$fillers" -eq 0 ] ||
  printf '[Unit]\nWants=%s\n' "${filler_names[*]}" >"$state/units/run/$namespaced_systemd_target.d/50-fillers.conf"
namespaced_systemd_boot "$state" "$state/$unit" || exit 1
loaded=$(in_namespaced_systemd systemctl list-units --all --no-legend --plain | wc -l)

# timed COMMAND...: COMMAND run in the namespaces, its wall time in ms
# (three decimals) measured there; a command that fails ends the benchmark,
# whose figures would then mean nothing.
timed() {
  local out rc start end
  out=$(in_namespaced_systemd bash -c \
    'start=$EPOCHREALTIME; "$@" >/dev/null 2>&1; rc=$?; end=$EPOCHREALTIME; echo "$rc ${start/./} ${end/./}"' \
    timed "$@")
  read -r rc start end <<<"$out"
  if [ "$rc" -ne 0 ]; then
    echo "bench: '$*' failed (exit $rc) in the namespaced systemd:" >&2
    in_namespaced_systemd systemctl status --no-pager "$unit" >&2 || true
    tail -n 20 "$state/unit.log" >&2 || true
    exit 1
  fi
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1000 }'
}
quiet() { timed "$@" >/dev/null; }

# The daemon just started has its JVM still busy with its own start; each
# timed command waits a moment after the one that set its state up.
settle() { sleep 0.3; }

declare -A times
# measure NAME SETUP... -- COMMAND...: one timed run of COMMAND, from the
# state SETUP leaves.
measure() {
  local name=$1 setup=()
  shift
  while [ "$1" != -- ]; do setup+=("$1"); shift; done
  shift
  quiet "${setup[@]}"
  settle
  times[$name]+="$(timed "$@") "
}

# The pairs, each tool from the same state: running and enabled until the
# next boot (as velkd start leaves the unit) for stop and restart, stopped
# and disabled for start.
pair() {
  local first=$1 what=$2 setup
  case $what in
    start) setup=("$velkd" stop) ;;
    *) setup=("$velkd" start) ;;
  esac
  local velkd_run=(measure "velkd_$what" "${setup[@]}" -- "$velkd" "$what")
  local systemctl_run=(measure "systemctl_$what" "${setup[@]}" -- systemctl "$what" "$unit")
  if [ "$first" = velkd ]; then
    "${velkd_run[@]}"
    "${systemctl_run[@]}"
  else
    "${systemctl_run[@]}"
    "${velkd_run[@]}"
  fi
}

for round in $(seq "$rounds"); do
  first=$([ $((round % 2)) -eq 1 ] && echo velkd || echo systemctl)
  for what in stop start restart; do
    pair "$first" "$what"
  done
done

quiet "$velkd" stop
# What one manager-wide reload costs with these units loaded.
for _ in $(seq "$rounds"); do
  times[daemon_reload]+="$(timed systemctl daemon-reload) "
done

# The figures: medians, with the least and the most of the rounds.
summary() {
  tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -g |
    awk '{ a[NR] = $1 } END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2;
                              printf "%8.1f  (%.1f-%.1f)", m, a[1], a[NR] }'
}
# The ratio of velkd's to systemctl's, round by round: its median and spread.
ratio() {
  paste -d' ' <(tr ' ' '\n' <<<"${times[velkd_$1]}" | grep .) <(tr ' ' '\n' <<<"${times[systemctl_$1]}" | grep .) |
    awk '{ print $1 / $2 }' | sort -g |
    awk '{ a[NR] = $1 } END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2;
                              printf "%5.2f  (%.2f-%.2f)", m, a[1], a[NR] }'
}
row() { printf '%-44s %-22s %-22s %-20s %s\n' "$@"; }
echo "service commands, shipped unit, namespaced systemd with $loaded units loaded ($fillers fillers), reference daemon ($rounds interleaved rounds)"
row "median ms (least-most)" "velkd" "systemctl" "velkd / systemctl" "target"
row "stop, from running" "$(summary velkd_stop)" "$(summary systemctl_stop)" "$(ratio stop)" "<= 1.3"
row "start, from stopped" "$(summary velkd_start)" "$(summary systemctl_start)" "$(ratio start)" "<= 1.2"
row "restart, from running" "$(summary velkd_restart)" "$(summary systemctl_restart)" "$(ratio restart)" "<= 1.3"
row "systemctl daemon-reload (for scale)" "" "$(summary daemon_reload)" "" ""
