#!/usr/bin/env bash
# A real systemd, PID 1 of namespaces of its own, for the checks that need a
# running systemd where none runs or where the host's must stay untouched:
# the suite's service tests (tests/systemd/namespaced_systemd.cpp), the
# package checks (scripts/package-install-check.sh) and the autopkgtest
# suite debian/tests/service.  Everything it needs sits in a state
# directory STATE, whose name also names the systemd's cgroup: make it
# unique (mktemp -d).  Run as root.
#
# Sourced by bash scripts:
#
#   . scripts/namespaced-systemd.sh
#   namespaced_systemd_boot STATE [UNIT...]   # with a system bus; 1 and a reason on failure
#   in_namespaced_systemd COMMAND...          # COMMAND in its namespaces
#   namespaced_systemd_stop                   # ends it and its cgroup
#
# or run, by a program that owns the boot process itself:
#
#   namespaced-systemd.sh prepare STATE [--system-bus] [--journal]
#                         [--drop-in UNIT FILE]... [--cover PATH SOURCE]... [UNIT...]
#   namespaced-systemd.sh boot STATE           # becomes the namespaces' parent; kill it to end them
#   namespaced-systemd.sh await STATE PID      # until the systemd that PID boots is up
#   namespaced-systemd.sh run STATE COMMAND... # COMMAND in its namespaces
#   namespaced-systemd.sh cleanup STATE        # once PID has ended: its cgroup
#
# prepare's words:
#
#   --system-bus         a system bus, which systemd joins at boot
#   --journal            a journald, its journal in the namespaces'
#                        /run/log/journal
#   --drop-in UNIT FILE  FILE, a drop-in of UNIT's (the caller's own; they
#                        apply in the order of their names)
#   --cover PATH SOURCE  SOURCE, a file or directory, is bind-mounted over
#                        PATH (which exists) inside the namespaces
#   UNIT                 a unit file, installed, or the name of a unit that
#                        comes later (a package's): each gets the drop-in
#                        10-harness.conf, no boot-time dependencies (this
#                        systemd boots no system) and its output appended to
#                        STATE/unit.log; the caller's drop-ins sort after it
#
# The systemd sees none of the host's units, only those of STATE.  This
# script alone writes STATE's layout, and tests/systemd/boot_systemd.sh, the
# inside part, reads it:
#
#   STATE/target              the name of the target it boots
#   STATE/units/run/...       copied to /run/systemd/system: the target, the
#                             bus's units and each UNIT's drop-ins
#   STATE/units/lib/...       copied to /usr/lib/systemd/system: each UNIT
#                             given as a file, the journald's units
#   STATE/covers              a line a bind-mount: PATH, a tab, SOURCE
#   STATE/fence/...           what covers the host's files for the harness
#                             itself (the journald's configuration)
#   STATE/unit.log            what each UNIT prints
#   STATE/boot.log, console   unshare's output, and systemd's console
#   STATE/cgroup, STATE/init  its cgroup, and its PID 1 as the caller sees it
#
# The caller's own files may lie anywhere else in STATE.  The rest of the
# file system is the host's.

namespaced_systemd_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
namespaced_systemd_target=velkd-harness.target
namespaced_systemd_pid=
namespaced_systemd_init=
namespaced_systemd_state=

# A system bus with no service directories: nothing can be bus-activated.
namespaced_systemd_write_bus() {
  local state=$1
  cat >"$state/bus.conf" <<'BUS'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>systemd:</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
BUS
  printf '[Unit]\nDefaultDependencies=no\n\n[Socket]\nListenStream=/run/dbus/system_bus_socket\n' \
    >"$state/units/run/dbus.socket"
  printf '[Unit]\nDefaultDependencies=no\nRequires=dbus.socket\nAfter=dbus.socket\n\n[Service]\nExecStart=/usr/bin/dbus-daemon --config-file=%s --nofork --nopidfile --nosyslog\n' \
    "$state/bus.conf" >"$state/units/run/dbus.service"
  namespaced_systemd_wants+=(dbus.socket dbus.service)
}

# cover STATE PATH SOURCE: SOURCE is bind-mounted over PATH inside.
namespaced_systemd_cover() {
  local state=$1 path=$2 source=$3
  case $path$source in
    *$'\t'* | *$'\n'*) echo "namespaced-systemd: a tab or a line break in $path or $source" >&2; return 2 ;;
  esac
  printf '%s\t%s\n' "$path" "$source" >>"$state/covers"
}

# A journald of the namespaces' own, its journal in their /run: the host's
# units, without the audit socket, and a journald.conf that keeps nothing on
# disk, bind-mounted over the host's.
namespaced_systemd_write_journal() {
  local state=$1 unit dir
  for dir in /usr/lib/systemd/system /lib/systemd/system; do
    [ -e "$dir/systemd-journald.service" ] && break
  done
  for unit in systemd-journald.service systemd-journald.socket systemd-journald-dev-log.socket; do
    cp "$dir/$unit" "$state/units/lib/$unit"
  done
  mkdir -p "$state/units/run/systemd-journald.service.d" "$state/fence"
  printf '[Service]\nSockets=\nSockets=systemd-journald.socket systemd-journald-dev-log.socket\n' \
    >"$state/units/run/systemd-journald.service.d/10-harness.conf"
  # The host's journal stays the host's: its configuration says volatile,
  # and a persistent journal directory of the host's is hidden.
  if [ -e /etc/systemd/journald.conf ]; then
    printf '[Journal]\nStorage=volatile\n' >"$state/fence/journald.conf"
    namespaced_systemd_cover "$state" /etc/systemd/journald.conf "$state/fence/journald.conf"
  fi
  if [ -d /var/log/journal ]; then
    mkdir -p "$state/fence/var-log-journal"
    namespaced_systemd_cover "$state" /var/log/journal "$state/fence/var-log-journal"
  fi
  namespaced_systemd_wants+=(systemd-journald.socket systemd-journald-dev-log.socket systemd-journald.service)
}

# UNIT's drop-in; a UNIT given as a file is installed too.
namespaced_systemd_write_unit() {
  local state=$1 unit=$2 name
  name=$(basename "$unit")
  [ "$name" = "$unit" ] || cp "$unit" "$state/units/lib/$name"
  mkdir -p "$state/units/run/$name.d"
  printf '[Unit]\nDefaultDependencies=no\n\n[Service]\nStandardOutput=append:%s\nStandardError=inherit\n' \
    "$state/unit.log" >"$state/units/run/$name.d/10-harness.conf"
}

# drop-in STATE UNIT FILE: FILE among UNIT's drop-ins.
namespaced_systemd_write_drop_in() {
  local state=$1 unit=$2 file=$3
  mkdir -p "$state/units/run/$unit.d"
  cp "$file" "$state/units/run/$unit.d/"
}

# prepare STATE WORD...: the harness's files in STATE (the words above).
namespaced_systemd_prepare() {
  local state=$1
  shift
  # The units the target pulls in, added to by each part written.
  local -a namespaced_systemd_wants=()
  mkdir -p "$state/units/run" "$state/units/lib"
  : >"$state/covers"
  while [ $# -gt 0 ]; do
    case $1 in
      --system-bus) namespaced_systemd_write_bus "$state" ;;
      --journal) namespaced_systemd_write_journal "$state" ;;
      --drop-in | --cover)
        [ $# -ge 3 ] || { echo "namespaced-systemd: $1 needs two words" >&2; return 2; }
        if [ "$1" = --drop-in ]; then
          namespaced_systemd_write_drop_in "$state" "$2" "$3"
        else
          namespaced_systemd_cover "$state" "$2" "$3" || return
        fi
        shift 2 ;;
      --*) echo "namespaced-systemd: unknown option $1" >&2; return 2 ;;
      *) namespaced_systemd_write_unit "$state" "$1" ;;
    esac
    shift
  done
  echo "$namespaced_systemd_target" >"$state/target"
  {
    printf '[Unit]\nDescription=What the harness runs\nDefaultDependencies=no\n'
    [ ${#namespaced_systemd_wants[@]} -eq 0 ] || printf 'Wants=%s\n' "${namespaced_systemd_wants[*]}"
  } >"$state/units/run/$namespaced_systemd_target"
}

# The namespaces, with systemd as their PID 1; unshare ends them when it
# is killed.
namespaced_systemd_exec_boot() {
  exec unshare --pid --fork --kill-child=SIGKILL --mount --mount-proc --net --uts --ipc \
    "$namespaced_systemd_top/tests/systemd/boot_systemd.sh" "$1"
}

# await STATE PID: waits, 20 seconds at most for each, until PID has become
# unshare and its child, PID 1 of the namespaces, is there, and until that
# systemd has finished booting; records the PID 1 in STATE/init.
namespaced_systemd_await() {
  local state=$1 pid=$2 init='' _
  for _ in $(seq 200); do
    # Until PID has become unshare, its children are its own shell's.
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = unshare ]; then
      init=$(awk '{ print $1 }' "/proc/$pid/task/$pid/children" 2>/dev/null) || init=
      [ -z "$init" ] || break
    fi
    # A boot process that has ended (a zombie, or gone) boots nothing.
    grep -qs '^State:[[:space:]]*[^Z]' "/proc/$pid/status" || break
    sleep 0.1
  done
  if [ -n "$init" ]; then
    echo "$init" >"$state/init"
    for _ in $(seq 200); do
      if [ "$(cat "/proc/$init/comm" 2>/dev/null)" = systemd ]; then
        case $(nsenter -t "$init" -m -p -n systemctl is-system-running 2>/dev/null || true) in
          running | degraded) return 0 ;;
        esac
      fi
      sleep 0.1
    done
  fi
  echo "the namespaced systemd did not boot:" >&2
  cat "$state/boot.log" "$state/console" 2>/dev/null | tail -n 20 >&2
  return 1
}

# The cgroup of a systemd that has ended: its processes leave it a moment
# after they die.
namespaced_systemd_cleanup() {
  local cg _
  cg=$(cat "$1/cgroup" 2>/dev/null || true)
  [ -n "$cg" ] || return 0
  for _ in $(seq 100); do
    find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || true
    [ -e "$cg" ] || break
    sleep 0.1
  done
}

namespaced_systemd_boot() {
  local state=$1
  shift
  namespaced_systemd_state=$state
  namespaced_systemd_prepare "$state" --system-bus "$@" || return 1
  namespaced_systemd_exec_boot "$state" >"$state/boot.log" 2>&1 </dev/null &
  namespaced_systemd_pid=$!
  namespaced_systemd_await "$state" "$namespaced_systemd_pid" || return 1
  namespaced_systemd_init=$(cat "$state/init")
}

in_namespaced_systemd() {
  nsenter -t "$namespaced_systemd_init" -m -p -n "$@"
}

namespaced_systemd_stop() {
  [ -n "$namespaced_systemd_pid" ] || return 0
  kill -KILL "$namespaced_systemd_pid" 2>/dev/null || true
  wait "$namespaced_systemd_pid" 2>/dev/null || true
  namespaced_systemd_pid=
  namespaced_systemd_cleanup "$namespaced_systemd_state"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  command=${1:-}
  state=${2:?usage: $0 prepare|boot|await|run|cleanup STATE ...}
  shift 2
  case $command in
    prepare) namespaced_systemd_prepare "$state" "$@" ;;
    boot) namespaced_systemd_exec_boot "$state" ;;
    await) namespaced_systemd_await "$state" "${1:?await needs the boot PID}" ;;
    run) exec nsenter -t "$(cat "$state/init")" -m -p -n "$@" ;;
    cleanup) namespaced_systemd_cleanup "$state" ;;
    *) echo "namespaced-systemd: unknown command $command" >&2; exit 2 ;;
  esac
fi
