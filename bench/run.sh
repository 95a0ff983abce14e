#!/usr/bin/env bash
# Side-by-side timings of velkd against the floors it is measured by, on one
# machine in one run, with a table of medians and ratios: velkd of the bench
# preset, and velkd as the Debian package builds it (bench/package-build.sh);
# the waits' rhythm against the daemon double (bench/wait_rhythm_bench.sh);
# and, as root, the service commands beside systemctl's under a namespaced
# systemd (bench/service_enabled_bench.sh, bench/service_commands_bench.sh).
# Run by hand for the figures; BENCH_QUICK=1 (as CI does) only checks that
# it all runs.
#
#   BUILD_DIR     build tree (default: build/bench)
#   BENCH_PORT    the reference daemon's UDP port (default: 38091)
#   BENCH_RUNS    runs of each command in a round (default: 1000)
#   BENCH_ROUNDS  rounds; each figure is the median of its rounds (default: 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${BUILD_DIR:-$top/build/bench}
root=$build/root
quick=${BENCH_QUICK:-0}
runs=${BENCH_RUNS:-$([ "$quick" = 1 ] && echo 20 || echo 1000)}
rounds=${BENCH_ROUNDS:-$([ "$quick" = 1 ] && echo 1 || echo 5)}
samples=$([ "$quick" = 1 ] && echo 2 || echo 10)

cmake -S "$top" --preset bench -B "$build" >/dev/null
# shellcheck source=scripts/jobs.sh
. "$top/scripts/jobs.sh"
cmake --build "$build" --target velkd velkd_jar sasl_creds_bench daemon_load daemon_double >/dev/null
mkdir -p "$root/usr/share/lib/velk" "$root/usr/lib/velk" "$root/etc/velk" "$build/bench"
# velkd as the Debian package builds it (its flags and options), beside the
# preset's, with the same directories.
packaged=$("$top/bench/package-build.sh" "$build/package" "$root")
cp "$build/refdaemon/velkd.jar" "$root/usr/share/lib/velk/"
port=${BENCH_PORT:-38091}
printf 'DaemonPort = %s\n' "$port" >"$root/etc/velk/velkd.properties"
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
install -m 0755 "$packaged" "$bin/velkd_packaged"
velkd=$bin/velkd
velkd_packaged=$bin/velkd_packaged
client=$bin/status_client
client_dynamic=$bin/status_client_dynamic
trap '"$velkd" svcStop >/dev/null 2>&1 || true' EXIT
"$velkd" svcStop >/dev/null

# Each round runs its commands in turns (take_turns); a command's figure is
# the median of its medians over the rounds, a ratio the median of the
# rounds' ratios, so that one slow round moves neither.  The same for the
# peak resident set (NAME_kB).
declare -A per_round
# measure_together NAME 'COMMAND' ...: the commands' medians, round by round.
measure_together() {
  local name value kb
  for _ in $(seq "$rounds"); do
    while read -r name value kb; do
      per_round[$name]+="$value "
      per_round[${name}_kB]+="$kb "
    done < <("$build/bench/take_turns" "$runs" "$@")
  done
}
median_of() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
figure() { median_of <<<"${per_round[$1]}"; }
ratio() {
  paste -d' ' <(tr ' ' '\n' <<<"${per_round[$1]}" | grep .) <(tr ' ' '\n' <<<"${per_round[$2]}" | grep .) |
    awk '{ printf "%f ", $1 / $2 }' | median_of | awk '{ printf "%.3f", $1 }'
}

measure_together minimal "$bin/minimal" minimal_dynamic "$bin/minimal_dynamic" \
  status_down "$velkd status" packaged_down "$velkd_packaged status" \
  client_down "$client $port" client_dynamic_down "$client_dynamic $port"
"$velkd" svcStart >/dev/null
measure_together status_up "$velkd status" packaged_up "$velkd_packaged status" \
  client_up "$client $port" client_dynamic_up "$client_dynamic $port"

# The wait granularity: from the daemon's first answer as running to
# svcStart's return.
"$velkd" svcStop >/dev/null
delays=()
for _ in $(seq "$samples"); do
  "$velkd" svcStart >/dev/null &
  start_pid=$!
  # svcStart gives up after 30 s; the wait for the daemon does not outlast it.
  answer_by=$((SECONDS + 40))
  until "$client" "$port" >/dev/null; do
    [ "$SECONDS" -lt "$answer_by" ] || { echo "bench/run.sh: no answer within 40 s of svcStart" >&2; exit 1; }
    sleep 0.005
  done
  up=$(date +%s%N)
  wait "$start_pid"
  delays+=($(( ($(date +%s%N) - up) / 1000000 )))
  "$velkd" svcStop >/dev/null
done
granularity=$(printf '%s\n' "${delays[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')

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
  service_commands=$("$top/bench/service_commands_bench.sh" "$build" "$velkd" "$client" \
    "$([ "$quick" = 1 ] && echo 2 || echo 10)")
fi
net() { awk -v name="$1" '$1 == name { n = $2 } $1 == "nsenter_true" { t = $2 } END { printf "%.3f", (n - t) / 1000 }' <<<"$systemd_figures"; }
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

row() { printf '%-58s %10s\n' "$1" "$2"; }
echo
row "command (median of $runs runs, median of $rounds rounds, ms)" "ms"
row "static minimal program" "$(figure minimal)"
row "the same, linked dynamically against libc (as velkd is)" "$(figure minimal_dynamic)"
row "velkd status, no daemon" "$(figure status_down)"
row "  the same, velkd as the Debian package builds it" "$(figure packaged_down)"
row "static C client, no daemon" "$(figure client_down)"
row "dynamic C client, no daemon" "$(figure client_dynamic_down)"
row "velkd status, reference daemon running" "$(figure status_up)"
row "  the same, velkd as the Debian package builds it" "$(figure packaged_up)"
row "static C client, reference daemon running" "$(figure client_up)"
row "dynamic C client, reference daemon running" "$(figure client_dynamic_up)"
row "svcStart's return after the daemon is up (median of $samples)" "$granularity"
row "peak resident set, kB: velkd status, daemon running" "$(figure status_up_kB)"
row "  the same, velkd as the Debian package builds it" "$(figure packaged_up_kB)"
row "  dynamic C client, reference daemon running" "$(figure client_dynamic_up_kB)"
if [ -n "$systemd_figures" ]; then
  row "velkd status in the systemd namespace (nsenter subtracted)" "$(net velkd_status)"
  row "systemctl is-active, same unit (nsenter subtracted)" "$(net systemctl_is_active)"
  row "velkd is-enabled (nsenter subtracted)" "$(net velkd_is_enabled)"
  row "systemctl is-enabled, same unit (nsenter subtracted)" "$(net systemctl_is_enabled)"
fi

echo
printf '%-58s %10s %8s\n' "ratio" "measured" "target"
printf '%-58s %10s %8s\n' "status running / dynamic C client running" "$(ratio status_up client_dynamic_up)" "<= 1.10"
printf '%-58s %10s %8s\n' "status no daemon / dynamic minimal program" "$(ratio status_down minimal_dynamic)" "<= 1.25"
printf '%-58s %10s %8s\n' "peak resident set: status / dynamic C client" "$(ratio status_up_kB client_dynamic_up_kB)" ""
printf '%-58s %10s %8s\n' "as the Debian package builds it:" "" ""
printf '%-58s %10s %8s\n' "  status running / dynamic C client running" "$(ratio packaged_up client_dynamic_up)" "<= 1.15"
printf '%-58s %10s %8s\n' "  status no daemon / dynamic minimal program" "$(ratio packaged_down minimal_dynamic)" "<= 1.30"
printf '%-58s %10s %8s\n' "  peak resident set: status / dynamic C client" "$(ratio packaged_up_kB client_dynamic_up_kB)" "<= 1.4"
printf '%-58s %10s %8s\n' "status running / static C client running" "$(ratio status_up client_up)" "<= 1.3"
printf '%-58s %10s %8s\n' "status no daemon / static minimal program" "$(ratio status_down minimal)" "<= 1.5"
printf '%-58s %10s %8s\n' "  of which loading libc: dynamic / static minimal" "$(ratio minimal_dynamic minimal)" ""
if [ -n "$systemd_figures" ]; then
  printf '%-58s %10s %8s\n' "status / systemctl is-active" \
    "$(ratio_of "$(net velkd_status)" "$(net systemctl_is_active)")" "<= 0.3"
  printf '%-58s %10s %8s\n' "is-enabled / systemctl is-enabled" \
    "$(ratio_of "$(net velkd_is_enabled)" "$(net systemctl_is_enabled)")" "<= 1.0"
else
  echo "(no namespaced systemd here: $no_systemd)"
fi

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
