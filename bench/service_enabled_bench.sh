#!/usr/bin/env bash
# Median wall times of `velkd is-enabled` beside `systemctl is-enabled`, and
# of `velkd status` beside `systemctl is-active`, for the same unit under a
# private systemd booted in namespaces of its own (as the systemd tests do).
# Every command runs through nsenter, whose own cost is measured too.  Run as
# root; bench/run.sh calls it:
#
#   bench/service_enabled_bench.sh BUILD_DIR [RUNS]
#
# Prints one line a command, NAME MEDIAN Q1 Q3 (microseconds: the median and
# the quartiles of its runs), and "units N", the units the manager has
# loaded.  The commands alternate, so all see the same system.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [RUNS]}" && pwd)
runs=${2:-50}
velkd=$build/velkdctl/velkd
unit=$(sed -n 's/^VELK_SYSTEMD_UNIT:STRING=//p' "$build/CMakeCache.txt")
# shellcheck source=packaging/installation.conf
[ -n "$unit" ] || unit=$(. "$top/packaging/installation.conf" && echo "$VELK_SYSTEMD_UNIT")

[ "$(id -u)" -eq 0 ] || { echo "bench: needs root" >&2; exit 1; }
[ -x "$velkd" ] || { echo "bench: no velkd in $build" >&2; exit 1; }

# The private systemd of the systemd tests (scripts/namespaced-systemd.sh),
# with the unit alone.
harness=$top/scripts/namespaced-systemd.sh
state=$(mktemp -d /tmp/velkd-bench-XXXXXX)
boot_pid=
cleanup() {
    if [ -n "$boot_pid" ]; then
        kill -KILL "$boot_pid" 2>/dev/null || true
        wait "$boot_pid" 2>/dev/null || true
        "$harness" cleanup "$state"
    fi
    rm -rf "$state"
}
trap cleanup EXIT

mkdir -p "$state/bench"
printf '[Unit]\nDefaultDependencies=no\n\n[Service]\nExecStart=/bin/sleep infinity\n\n[Install]\nWantedBy=multi-user.target\n' \
    >"$state/bench/$unit"
"$harness" prepare "$state" "$state/bench/$unit"
"$harness" boot "$state" >"$state/boot.log" 2>&1 </dev/null &
boot_pid=$!
"$harness" await "$state" "$boot_pid" || { echo "bench: systemd did not start" >&2; exit 1; }
"$harness" run "$state" systemctl enable "$unit" >/dev/null 2>&1
# The timed commands enter the namespaces themselves, not through the
# harness's shell.
ns=(nsenter -t "$(cat "$state/init")" -m -p -n)

# Wall time of one run in microseconds.
wall_us() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000))
}
# The median and the quartiles of the numbers read (nearest rank).
quartiles() {
    sort -n | awk '{ v[NR] = $1 } function at(q) { return v[int(q * (NR - 1) + 1.5)] }
                   END { print at(0.5), at(0.25), at(0.75) }'
}

: >"$state/velkd_is_enabled"
: >"$state/systemctl_is_enabled"
: >"$state/velkd_status"
: >"$state/systemctl_is_active"
: >"$state/nsenter_true"
for _ in $(seq "$runs"); do
    wall_us "${ns[@]}" "$velkd" is-enabled >>"$state/velkd_is_enabled"
    wall_us "${ns[@]}" systemctl is-enabled "$unit" >>"$state/systemctl_is_enabled"
    wall_us "${ns[@]}" "$velkd" status >>"$state/velkd_status"
    wall_us "${ns[@]}" systemctl is-active "$unit" >>"$state/systemctl_is_active"
    wall_us "${ns[@]}" /bin/true >>"$state/nsenter_true"
done
for name in velkd_is_enabled systemctl_is_enabled velkd_status systemctl_is_active nsenter_true; do
    printf '%s %s\n' "$name" "$(quartiles <"$state/$name")"
done
printf 'units %s\n' "$("${ns[@]}" systemctl list-units --all --no-legend --plain | wc -l)"
