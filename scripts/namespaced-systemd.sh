# Boots systemd as PID 1 of namespaces of its own, for checks that need a
# running systemd on a root where none runs (a chroot, a throwaway root),
# the way the test suite does (tests/systemd/boot_systemd.sh).  Sourced by
# bash scripts that run as root:
#
#   . scripts/namespaced-systemd.sh
#   namespaced_systemd_boot STATE_DIR [UNIT...]       # 1 and a reason on failure
#   in_namespaced_systemd COMMAND...                  # COMMAND in its namespaces
#   namespaced_systemd_stop                           # ends it and its cgroup
#
# The systemd sees none of the host's units: only a target of its own, a
# system bus (dbus-daemon, nothing bus-activated) and each UNIT given as a
# file (a path); each UNIT, a file or a name of a unit installed later,
# gets a drop-in that leaves out the boot-time dependencies (this systemd
# boots no system) and appends the unit's output to STATE_DIR/unit.log.
# The rest of the file system is the host's.  STATE_DIR's name also names
# the systemd's cgroup: make it unique (mktemp -d).

namespaced_systemd_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
namespaced_systemd_pid=
namespaced_systemd_init=
namespaced_systemd_state=

namespaced_systemd_write_units() {
  local state=$1 unit name
  shift
  mkdir -p "$state/units/run" "$state/units/lib"
  echo velkd-check.target >"$state/target"
  printf '[Unit]\nDescription=checks\nDefaultDependencies=no\nWants=dbus.socket dbus.service\n' \
    >"$state/units/run/velkd-check.target"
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
  for unit in "$@"; do
    name=$(basename "$unit")
    [ "$name" = "$unit" ] || cp "$unit" "$state/units/lib/$name"
    mkdir -p "$state/units/run/$name.d"
    printf '[Unit]\nDefaultDependencies=no\n\n[Service]\nStandardOutput=append:%s\nStandardError=inherit\n' \
      "$state/unit.log" >"$state/units/run/$name.d/10-check.conf"
  done
}

namespaced_systemd_boot() {
  local state=$1 _
  shift
  namespaced_systemd_state=$state
  namespaced_systemd_write_units "$state" "$@"
  unshare --pid --fork --kill-child=SIGKILL --mount --mount-proc --net --uts --ipc \
    "$namespaced_systemd_top/tests/systemd/boot_systemd.sh" "$state" >"$state/boot.log" 2>&1 </dev/null &
  namespaced_systemd_pid=$!
  for _ in $(seq 200); do
    namespaced_systemd_init=$(awk '{ print $1 }' \
      "/proc/$namespaced_systemd_pid/task/$namespaced_systemd_pid/children" 2>/dev/null) || namespaced_systemd_init=
    [ -z "$namespaced_systemd_init" ] || break
    sleep 0.1
  done
  if [ -n "$namespaced_systemd_init" ]; then
    for _ in $(seq 200); do
      if [ "$(cat "/proc/$namespaced_systemd_init/comm" 2>/dev/null)" = systemd ]; then
        case $(in_namespaced_systemd systemctl is-system-running 2>/dev/null || true) in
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

in_namespaced_systemd() {
  nsenter -t "$namespaced_systemd_init" -m -p -n "$@"
}

namespaced_systemd_stop() {
  [ -n "$namespaced_systemd_pid" ] || return 0
  kill -KILL "$namespaced_systemd_pid" 2>/dev/null || true
  wait "$namespaced_systemd_pid" 2>/dev/null || true
  namespaced_systemd_pid=
  local cg _
  cg=$(cat "$namespaced_systemd_state/cgroup" 2>/dev/null || true)
  if [ -n "$cg" ]; then
    for _ in $(seq 100); do
      find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null || true
      [ -e "$cg" ] || break
      sleep 0.1
    done
  fi
}
