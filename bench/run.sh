#!/usr/bin/env bash
# Side-by-side timings of velkd against the floors it is measured by, on one
# machine in one run, each figure with its median, its spread over the
# rounds (least-most) and its target: velkd of the bench preset (the C++
# runtime linked in, -DVELK_STATIC_CXX_RUNTIME=ON), and velkd as the Debian
# package and the default build link it (the runtime shared;
# bench/package-build.sh) beside a floor built the same way (bench/floor);
# what the loader does for each; svcStart's return after the first answer
# of a daemon that starts when told; the waits' rhythm against the daemon
# double (bench/wait_rhythm_bench.sh); and, as root, the service commands
# beside systemctl's under a namespaced systemd with 400 more units loaded
# (bench/service_enabled_bench.sh,
# bench/service_commands_bench.sh).  Run by hand for the figures;
# BENCH_QUICK=1 (as CI does) checks that it all runs, the large manager too,
# with few rounds.
#
#   BUILD_DIR     build tree (default: build/bench)
#   BENCH_PORT    the reference daemon's UDP port (default: 38091)
#   BENCH_RUNS    runs of each command in a round (default: 1000)
#   BENCH_ROUNDS  rounds; each figure is the median of its rounds (default: 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=$(realpath -m "${BUILD_DIR:-$top/build/bench}")
root=$build/root
quick=${BENCH_QUICK:-0}
runs=${BENCH_RUNS:-$([ "$quick" = 1 ] && echo 20 || echo 1000)}
rounds=${BENCH_ROUNDS:-$([ "$quick" = 1 ] && echo 1 || echo 5)}

cmake -S "$top" --preset bench -B "$build" >/dev/null
# shellcheck source=scripts/jobs.sh
. "$top/scripts/jobs.sh"
cmake --build "$build" --target velkd velkd_jar sasl_creds_bench daemon_load daemon_double >/dev/null
# The daemon's directories, as the preset lays them out under root/.
# shellcheck source=packaging/installation.conf
. "$top/packaging/installation.conf"
mkdir -p "$root$VELK_INSTALL_DIR" "$root$VELK_LIBRARY_DIR" "$root$VELK_PROPERTIES_DIR" "$build/bench"
# velkd as the Debian package builds it (its flags and options), beside the
# preset's, with the same directories; and the floor built the same way.
mapfile -t packaged < <("$top/bench/package-build.sh" "$build/package" "$root")
[ "${#packaged[@]}" -eq 2 ] || { echo "bench/run.sh: bench/package-build.sh failed" >&2; exit 1; }
cp "$build/refdaemon/velkd.jar" "$root$VELK_INSTALL_DIR/"
port=${BENCH_PORT:-38091}
printf 'DaemonPort = %s\n' "$port" >"$root$VELK_PROPERTIES_DIR/velkd.properties"
cc -O2 -static -o "$build/bench/minimal" "$top/bench/minimal.c"
cc -O2 -o "$build/bench/minimal_dynamic" "$top/bench/minimal.c"
cc -O2 -static -o "$build/bench/status_client" "$top/bench/status_client.c"
cc -O2 -o "$build/bench/status_client_dynamic" "$top/bench/status_client.c"
cc -O2 -o "$build/bench/take_turns" "$top/bench/take_turns.c"

# Every program is timed from a copy, as an installed file is.  The linker
# writes its output in small pieces, which the page cache keeps as small
# folios; a process then takes more page faults for the same code than it
# does from a file written whole (dpkg's, install's): velkd from its link
# output ran about 13 us slower than from a copy.
bin=$build/bench/installed
mkdir -p "$bin"
for program in "$build/velkdctl/velkd" "$build/tests/daemon_double" \
  "$build/bench/"{minimal,minimal_dynamic,status_client,status_client_dynamic}; do
  install -m 0755 "$program" "$bin/"
done
install -m 0755 "${packaged[0]}" "$bin/velkd_packaged"
install -m 0755 "${packaged[1]}" "$bin/status_floor"
velkd=$bin/velkd
velkd_packaged=$bin/velkd_packaged
floor=$bin/status_floor
client=$bin/status_client
client_dynamic=$bin/status_client_dynamic
# How the package build links the C++ runtime (debian/build-settings.mk).
if readelf -d "$velkd_packaged" | grep -q 'NEEDED.*libstdc++'; then
  packaged_runtime=shared
else
  packaged_runtime=static
fi
trap '"$velkd" svcStop >/dev/null 2>&1 || true' EXIT
"$velkd" svcStop >/dev/null

# Each round runs its commands in turns (take_turns); a command's figure is
# the median of its medians over the rounds, a ratio the median of the
# rounds' ratios, so that one slow round moves neither; beside each, the
# least and the most of the rounds.  The same for the peak resident set
# (NAME_kB) and the minor page faults (NAME_faults).
declare -A per_round
# measure_together NAME 'COMMAND' ...: the commands' medians, round by round.
measure_together() {
  local name value kb faults
  for _ in $(seq "$rounds"); do
    while read -r name value kb faults; do
      per_round[$name]+="$value "
      per_round[${name}_kB]+="$kb "
      per_round[${name}_faults]+="$faults "
    done < <("$build/bench/take_turns" "$runs" "$@")
  done
}
# spread_of FORMAT: of the numbers read, "MEDIAN (LEAST-MOST)".
spread_of() {
  tr ' ' '\n' | grep . | sort -g | awk -v f="$1" '{ a[NR] = $1 }
    END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
          printf f " (" f "-" f ")", m, a[1], a[NR] }'
}
figure() { spread_of "${2:-%.3f}" <<<"${per_round[$1]}"; }
ratio() {
  paste -d' ' <(tr ' ' '\n' <<<"${per_round[$1]}" | grep .) <(tr ' ' '\n' <<<"${per_round[$2]}" | grep .) |
    awk '{ printf "%f ", $1 / $2 }' | spread_of %.3f
}

measure_together minimal "$bin/minimal" minimal_dynamic "$bin/minimal_dynamic" \
  status_down "$velkd status" packaged_down "$velkd_packaged status" floor_down "$floor $port" \
  client_down "$client $port" client_dynamic_down "$client_dynamic $port"
"$velkd" svcStart >/dev/null
measure_together status_up "$velkd status" packaged_up "$velkd_packaged status" floor_up "$floor $port" \
  client_up "$client $port" client_dynamic_up "$client_dynamic $port"

# What the dynamic loader does for a program: "BOUND RELATIVE BYTES CYCLES",
# the symbol bindings it makes for the program itself in one run (not those
# of the libraries it loads; all of them at start where the program is
# linked with bindnow, only those called where it binds lazily), the
# program's relative relocations (packed ones counted one by one), its size,
# and the loader's own start-up time in cycles as it reports it, the median
# of 11 runs.
loader_work() {
  local bound relative cycles
  bound=$( (LD_DEBUG=bindings "$@" 2>&1 >/dev/null || true) | grep -cF "binding file $1 [0] ")
  relative=$(readelf -r -W "$1" | awk '/R_X86_64_RELATIVE/ { n++ } /^Relocation section .\.relr\.dyn/ { getline; n += $1 }
    END { print n + 0 }')
  cycles=$(for _ in $(seq 11); do
    (LD_DEBUG=statistics "$@" 2>&1 >/dev/null || true) | sed -n 's/.*total startup time in dynamic loader: \([0-9]*\) cycles.*/\1/p'
  done | sort -n | sed -n 6p)
  echo "$bound $relative $(stat -c %s "$1") $cycles"
}
read -r packaged_bound packaged_relative packaged_bytes packaged_cycles <<<"$(loader_work "$velkd_packaged" status)"
read -r floor_bound floor_relative floor_bytes floor_cycles <<<"$(loader_work "$floor" "$port")"
read -r velkd_bound velkd_relative velkd_bytes velkd_cycles <<<"$(loader_work "$velkd" status)"

# svcStart's return after the daemon's first answer, against a daemon whose
# start the benchmark sets: svcStart launches a java of the benchmark's own
# (through JAVA_HOME) that waits the time given and then becomes the daemon
# double, which answers as running from the moment it has bound its ports.
# The first answer it can give is at that moment, which the double tells
# by printing "ready" and a reader in this shell stamps; svcStart's return is
# stamped the same way.  The waits step through a second by 37 ms (a step
# prime to the looks' 100 ms), so that the first answers fall at every
# point between two of svcStart's looks.  (A probe asking back to back
# would compete with svcStart's looks for the double, which answers one
# exchange at a time, and a busy machine delays its runs by milliseconds.)
"$velkd" svcStop >/dev/null
late=$build/bench/late-daemon
rm -rf "$late"
mkdir -p "$late/bin"
mkfifo "$late/said"
token_line=Qm3vT8xLw2Rk9ZpC5nYb7HdJ
printf '%s\n' "$token_line" >"$late/token"
chmod 0600 "$late/token"
cat >"$late/bin/java" <<JAVA
#!/bin/sh
echo \$\$ >"$late/pid"
sleep "\$(cat "$late/wait")"
exec "$bin/daemon_double" --record=/dev/null --lifetime=20 --daemon-port=$port \\
  --token=$(printf '%s' "${token_line:0:20}" | od -An -tx1 | tr -d ' \n') --token-file="$late/token" \\
  >"$late/said" 2>/dev/null
JAVA
chmod 0755 "$late/bin/java"
# end_late_daemon: the double the last launch left, ended by its PID, and
# its ports free again (5 s at most).
end_late_daemon() {
  local pid _
  pid=$(cat "$late/pid" 2>/dev/null) || return 0
  rm -f "$late/pid"
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 500); do
    [ -e "/proc/$pid" ] || return 0
    sleep 0.01
  done
}
trap 'end_late_daemon; "$velkd" svcStop >/dev/null 2>&1 || true' EXIT
answers_after=()
for ms in $(seq 0 37 "$([ "$quick" = 1 ] && echo 74 || echo 999)"); do
  printf '0.%03d\n' "$ms" >"$late/wait"
  # The reader stamps the double's "ready" line as it comes, and gives up
  # after 40 s (svcStart gives up after 30).  It holds the pipe open for
  # writing too, so that its own open does not wait for the double's.
  (
    exec {said}<>"$late/said"
    stamp=
    while IFS= read -r -t 40 line <&"$said"; do
      if [ "${line%% *}" = ready ]; then
        stamp=${EPOCHREALTIME/./}
        break
      fi
    done
    echo "$stamp"
  ) >"$late/ready" &
  reader_pid=$!
  JAVA_HOME=$late "$velkd" svcStart >/dev/null || { echo "bench/run.sh: svcStart failed against the late daemon" >&2; exit 1; }
  returned=${EPOCHREALTIME/./}
  end_late_daemon
  wait "$reader_pid"
  ready=$(cat "$late/ready")
  [ -n "$ready" ] || { echo "bench/run.sh: the late daemon never said it was ready" >&2; exit 1; }
  answers_after+=("$(awk -v a="$ready" -v r="$returned" 'BEGIN { printf "%.1f", (r - a) / 1000 }')")
done
# The distribution: least, quartiles, median, most.
answer_spread=$(printf '%s\n' "${answers_after[@]}" | sort -g | awk '{ a[NR] = $1 }
  function at(q) { return a[int(q * (NR - 1) + 1.5)] }
  END { printf "%.1f (%.1f-%.1f; quartiles %.1f, %.1f; %d launches)", at(0.5), a[1], a[NR], at(0.25), at(0.75), NR }')

# The reference daemon under load, with no other daemon up: a burst of
# status at once, then requests in a row; one that goes unanswered or hangs
# fails the run.
load=$("$build/bench/daemon_load" "$velkd" "$([ "$quick" = 1 ] && echo 20 || echo 200)" \
  "$([ "$quick" = 1 ] && echo 100 || echo 1000)")

# The waits' rhythm, seen by the daemon double on the daemon's port.
rhythm=$("$top/bench/wait_rhythm_bench.sh" "$velkd" "$bin/daemon_double" "$port" \
  "$([ "$quick" = 1 ] && echo 211 || echo 37)")

# The service manager's own tools, for the same unit under a namespaced
# systemd; every command there pays for nsenter, which is subtracted.  Then
# the service commands beside systemctl's, with the shipped unit.
no_systemd=
if [ "$(id -u)" -ne 0 ]; then
  no_systemd="not root"
elif ! command -v unshare >/dev/null || ! command -v nsenter >/dev/null; then
  no_systemd="no unshare or nsenter"
elif ! grep -qs ' cgroup2 ' /proc/self/mounts; then
  no_systemd="no cgroup2 hierarchy"
fi
systemd_figures=
service_commands="(service commands not measured: $no_systemd)"
if [ -z "$no_systemd" ]; then
  systemd_figures=$("$top/bench/service_enabled_bench.sh" "$build" "$([ "$quick" = 1 ] && echo 5 || echo 100)")
  service_commands=$("$top/bench/service_commands_bench.sh" "$build" "$velkd" \
    "$([ "$quick" = 1 ] && echo 2 || echo 35)" 400)
fi
# net NAME: the command's median, ms, less nsenter's median; with
# "spread", its quartiles less the same.
net() {
  awk -v name="$1" -v spread="${2:-}" '$1 == name { n = $2; q1 = $3; q3 = $4 } $1 == "nsenter_true" { t = $2 }
    END { printf "%.3f", (n - t) / 1000; if (spread) printf " (quartiles %.3f-%.3f)", (q1 - t) / 1000, (q3 - t) / 1000 }' \
    <<<"$systemd_figures"
}
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

row() { printf '%-62s %-26s %s\n' "$@"; }
echo
echo "median of $runs runs a round, median (least-most) of $rounds rounds"
row "command, ms" "median (least-most)" "target"
row "static minimal program" "$(figure minimal)"
row "the same, linked dynamically against libc (as velkd is)" "$(figure minimal_dynamic)"
row "velkd status, no daemon" "$(figure status_down)"
row "  the same, velkd as the Debian package builds it" "$(figure packaged_down)"
row "  its floor, built the same way (C++ runtime $packaged_runtime)" "$(figure floor_down)"
row "static C client, no daemon" "$(figure client_down)"
row "dynamic C client, no daemon" "$(figure client_dynamic_down)"
row "velkd status, reference daemon running" "$(figure status_up)"
row "  the same, velkd as the Debian package builds it" "$(figure packaged_up)"
row "  its floor, built the same way" "$(figure floor_up)"
row "static C client, reference daemon running" "$(figure client_up)"
row "dynamic C client, reference daemon running" "$(figure client_dynamic_up)"
row "svcStart's return after a late daemon can first answer" "$answer_spread" "<= 100"
row "peak resident set, kB: velkd status, daemon running" "$(figure status_up_kB %.0f)"
row "  the same, velkd as the Debian package builds it" "$(figure packaged_up_kB %.0f)"
row "  its floor, built the same way" "$(figure floor_up_kB %.0f)"
row "  dynamic C client, reference daemon running" "$(figure client_dynamic_up_kB %.0f)"
if [ -n "$systemd_figures" ]; then
  manager_units=$(awk '$1 == "units" { print $2 }' <<<"$systemd_figures")
  row "in a namespaced systemd ($manager_units units loaded; nsenter subtracted; runs' median):"
  row "  velkd status" "$(net velkd_status spread)"
  row "  systemctl is-active, same unit" "$(net systemctl_is_active spread)"
  row "  velkd is-enabled" "$(net velkd_is_enabled spread)"
  row "  systemctl is-enabled, same unit" "$(net systemctl_is_enabled spread)"
fi

echo
row "ratio" "median (least-most)" "target"
row "status running / dynamic C client running" "$(ratio status_up client_dynamic_up)" "<= 1.10"
row "status no daemon / dynamic minimal program" "$(ratio status_down minimal_dynamic)" "<= 1.25"
row "peak resident set: status / dynamic C client" "$(ratio status_up_kB client_dynamic_up_kB)"
row "status running / static C client running" "$(ratio status_up client_up)" "<= 1.3"
row "status no daemon / static minimal program" "$(ratio status_down minimal)" "<= 1.5"
row "  of which loading libc: dynamic / static minimal" "$(ratio minimal_dynamic minimal)"
row "as the Debian package builds it (C++ runtime $packaged_runtime):"
row "  status running / its floor running" "$(ratio packaged_up floor_up)" "<= 1.10"
row "  status no daemon / its floor, no daemon" "$(ratio packaged_down floor_down)" "<= 1.15"
row "  peak resident set: status / its floor" "$(ratio packaged_up_kB floor_up_kB)" "<= 1.2"
row "  status running / dynamic C client running" "$(ratio packaged_up client_dynamic_up)"
row "  status no daemon / dynamic minimal program" "$(ratio packaged_down minimal_dynamic)"
row "  peak resident set: status / dynamic C client" "$(ratio packaged_up_kB client_dynamic_up_kB)"
if [ -n "$systemd_figures" ]; then
  row "status / systemctl is-active" \
    "$(ratio_of "$(net velkd_status)" "$(net systemctl_is_active)")" "<= 0.3"
  row "is-enabled / systemctl is-enabled" \
    "$(ratio_of "$(net velkd_is_enabled)" "$(net systemctl_is_enabled)")" "<= 1.0"
else
  echo "(no namespaced systemd here: $no_systemd)"
fi

echo
echo "what the loader does, daemon running (page faults: median (least-most) of the rounds)"
printf '%-44s %-22s %-22s %s\n' "" "package's velkd" "its floor" "bench preset's velkd"
printf '%-44s %-22s %-22s %s\n' "symbol bindings for the program" "$packaged_bound" "$floor_bound" "$velkd_bound"
printf '%-44s %-22s %-22s %s\n' "relative relocations" "$packaged_relative" "$floor_relative" "$velkd_relative"
printf '%-44s %-22s %-22s %s\n' "bytes" "$packaged_bytes" "$floor_bytes" "$velkd_bytes"
printf '%-44s %-22s %-22s %s\n' "the loader's start-up, cycles (median of 11)" "$packaged_cycles" "$floor_cycles" "$velkd_cycles"
printf '%-44s %-22s %-22s %s\n' "minor page faults" "$(figure packaged_up_faults %.0f)" \
  "$(figure floor_up_faults %.0f)" "$(figure status_up_faults %.0f)"

echo
echo "$service_commands"
echo
echo "$rhythm"
echo
echo "$load"
echo
echo "shared libraries each command loads (the dynamic loader's trace):"
for words in status reload change-detect svcStop is-enabled enable; do
  libs=$( (LD_DEBUG=libs "$velkd" $words 2>&1 >/dev/null || true) | sed -n 's/.*calling init: \(.*\)/\1/p' |
    xargs -r -n1 basename | sort -u | tr '\n' ' ')
  printf '  velkd %-14s %s\n' "$words" "$libs"
done

echo
if command -v krb5kdc >/dev/null || [ -x /usr/sbin/krb5kdc ]; then
  "$build/bench/sasl_creds_bench" "$([ "$quick" = 1 ] && echo 20 || echo 500)"
else
  echo "(no Kerberos KDC tools: getSASLCreds not measured)"
fi
