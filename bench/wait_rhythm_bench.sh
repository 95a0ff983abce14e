#!/usr/bin/env bash
# The rhythm of velkd's waits for the daemon, seen from the daemon's side:
# the daemon double (tests/support/daemon_double_main.cpp) holds the daemon's
# ports on loopback and records every port query, each of which begins one
# status request; a reader stamps each line of its record as it comes.
#
#   svcStart against a daemon that greets busy for a while and then answers
#   as running, and svcStop against one that ends a while after the stop
#   request: how long after the daemon reached the goal the wait returned,
#   for goals reached every STEP_MS across the wait's first two seconds (a
#   step prime to the waits' 100 ms, so that the goals fall at every point
#   between two looks);
#   svcStart against a daemon busy for longer than the whole 30 s wait: the
#   status requests in it, and the most begun in any one second;
#   svcStop against a daemon that never answers its UDP port and ends two
#   seconds on, with the query unread: how long after its end svcStop
#   returned (the port's holder is looked for every 100 ms while no reply
#   has come).
#
#   bench/wait_rhythm_bench.sh VELKD DAEMON_DOUBLE DAEMON_PORT [STEP_MS]
#
# VELKD must read the DAEMON_PORT given from its properties; nothing else
# may hold that port.  STEP_MS is 37 unless given.  Prints a table of the
# figures.
set -euo pipefail
usage="usage: $0 VELKD DAEMON_DOUBLE DAEMON_PORT [STEP_MS]"
velkd=${1:?$usage}
double=${2:?$usage}
port=${3:?$usage}
step=${4:-37}

state=$(mktemp -d /tmp/velkd-wait-bench-XXXXXX)
double_pid=
cleanup() {
  [ -z "$double_pid" ] || kill -KILL "$double_pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT

token_line=Qm3vT8xLw2Rk9ZpC5nYb7HdJ
printf '%s\n' "$token_line" >"$state/token"
chmod 0600 "$state/token"
token_hex=$(printf '%s' "${token_line:0:20}" | od -An -tx1 | tr -d ' \n')

# run_against RECORD_STAMPED DOUBLE_OPTIONS... -- VELKD_WORD: starts the
# double, runs velkd at once, and leaves in RECORD_STAMPED the double's
# record, each line after the time it came (us), and "ready", "returned" and,
# once the double has ended, "ended" lines of the same form.  The double is
# killed once velkd has returned.
run_against() {
  local stamped=$1 options=() line
  shift
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  local word=$2
  rm -f "$state/record" "$state/out"
  mkfifo "$state/record" "$state/out"
  # The record's reader, which stamps without starting a process: the
  # double opens its record before it is ready.
  (
    while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"; done <"$state/record"
    printf '%s ended\n' "${EPOCHREALTIME/./}"
  ) >"$stamped" &
  local reader_pid=$!
  "$double" --record="$state/record" --daemon-port="$port" --token="$token_hex" \
    --token-file="$state/token" "${options[@]}" >"$state/out" </dev/null &
  double_pid=$!
  exec {ready}<"$state/out"
  # The double says "ready UDP TCP" once its ports are bound.
  read -r -t 10 line <&"$ready" || { echo "bench: the daemon double did not start" >&2; exit 1; }
  exec {ready}<&-
  local ready_at=${EPOCHREALTIME/./}
  [ -z "${velkd_delay:-}" ] || sleep "$velkd_delay"
  "$velkd" "$word" >/dev/null 2>&1 || true
  local returned_at=${EPOCHREALTIME/./}
  kill -KILL "$double_pid" 2>/dev/null || true
  wait "$double_pid" 2>/dev/null || true
  double_pid=
  wait "$reader_pid"
  printf '%s ready\n%s returned\n' "$ready_at" "$returned_at" >>"$stamped"
}

stamp_of() { awk -v what="$2" '$2 == what { print $1; exit }' "$1"; }

declare -A figures
# After a daemon that turns ready ms into its life, svcStart's return.
notice_up() {
  local ms=$1 ready returned
  run_against "$state/stamped" --lifetime=10 --busy-ms="$ms" -- svcStart
  ready=$(stamp_of "$state/stamped" ready)
  returned=$(stamp_of "$state/stamped" returned)
  figures[up_$ms]+="$(( (returned - ready) / 1000 - ms )) "
}
# After a daemon that ends ms after the stop request, svcStop's return.
notice_down() {
  local ms=$1 request ended returned
  run_against "$state/stamped" --lifetime=10 --exit-after-stop-ms="$ms" -- svcStop
  request=$(awk '$2 == "request" && $3 == "0a" { print $1; exit }' "$state/stamped")
  ended=$(stamp_of "$state/stamped" ended)
  returned=$(stamp_of "$state/stamped" returned)
  [ -n "$request" ] || { echo "bench: svcStop sent no stop request" >&2; exit 1; }
  figures[down_$ms]+="$(( (returned - ended) / 1000 )) "
}

offsets=$(seq 0 "$step" 1999)
for ms in $offsets; do
  notice_up "$ms"
  notice_down "$ms"
done

# A whole wait: busy for longer than svcStart waits.  A second is any span
# [t, t + 1 s) from a request's start.
run_against "$state/whole" --lifetime=45 --busy-ms=40000 -- svcStart
read -r requests busiest <<<"$(awk '
  $2 == "ready" { ready = $1 } $2 == "returned" { returned = $1 }
  $2 == "query" { t[++n] = $1 }
  END {
    for (i = 1; i <= n; ++i) {
      k = 0
      for (j = i; j <= n && t[j] < t[i] + 1000000; ++j) ++k
      if (k > most) most = k
    }
    printf "%d %d\n", n, most
  }' "$state/whole")"
waited=$(awk '$2 == "ready" { r = $1 } $2 == "returned" { e = $1 } END { printf "%.1f", (e - r) / 1e6 }' "$state/whole")

# A daemon gone with the port query unread, five times, velkd started at
# points that fall between the port checks differently: svcStop's return
# after its end, ms.
unread=()
for velkd_delay in 0.13 0.37 0.61 0.89 1.07; do
  run_against "$state/unread" --lifetime=2 --port=silent -- svcStop
  unread+=($(( ($(stamp_of "$state/unread" returned) - $(stamp_of "$state/unread" ended)) / 1000 )))
done
velkd_delay=
unread_median=$(printf '%s\n' "${unread[@]}" | sort -g | awk '{ a[NR] = $1 } END { printf "%d (%d-%d)", a[3], a[1], a[5] }')

# Each goal's notice, by the wait's direction: the median, the least and
# the most.
summary() {
  for ms in $offsets; do echo "${figures[$1_$ms]}"; done | tr ' ' '\n' | grep . | sort -g |
    awk '{ a[NR] = $1 } END { printf "%d (%d-%d)", a[int((NR + 1) / 2)], a[1], a[NR] }'
}
row() { printf '%-56s %-16s %-16s %s\n' "$@"; }
echo "the waits' rhythm against the daemon double"
row "goals reached every $step ms of the first 2 s" "svcStart (up)" "svcStop (down)" "target"
row "  returned after the goal, ms: median (least-most)" "$(summary up)" "$(summary down)" "<= 100"
row "status requests in a whole svcStart wait ($waited s)" "$requests" "" "<= 50"
row "most status requests begun in any one second" "$busiest" "" "<= 10"
row "returned after a daemon gone with the query unread, ms" "" "$unread_median" "<= 150"
