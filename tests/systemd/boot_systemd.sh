#!/bin/sh
# The inside part of the namespaced-systemd harness (scripts/namespaced-systemd.sh,
# which writes STATE_DIR and describes it): boots a private systemd as PID 1
# of the namespaces unshare made for it, fenced off from the host's own
# units and boot-time configuration:
#
#   unshare --pid --fork --mount --mount-proc --net --uts --ipc boot_systemd.sh STATE_DIR
#
# It copies STATE_DIR/units/run and lib to /run/systemd/system and
# /usr/lib/systemd/system, boots the target named in STATE_DIR/target,
# records its cgroup in STATE_DIR/cgroup and sends systemd's console to
# STATE_DIR/console.  Each line of STATE_DIR/covers, PATH, a tab and SOURCE,
# bind-mounts SOURCE over PATH.  Every mount is made inside the private
# mount namespace.
set -eu
state=$1

if [ "${2:-}" != fenced ]; then
    # A cgroup of our own, so that the cgroup namespace made next has it for
    # its root and systemd manages nothing above it.
    cgroot=$(findmnt -n -o TARGET -t cgroup2 | head -n 1)
    [ -n "$cgroot" ] || { echo "boot_systemd: no cgroup2 hierarchy" >&2; exit 1; }
    here=$(sed -n 's/^0:://p' /proc/self/cgroup)
    cg="$cgroot${here%/}/velk-systemd-$(basename "$state")"
    mkdir "$cg"
    echo "$cg" >"$state/cgroup"
    echo $$ >"$cg/cgroup.procs"
    exec unshare --cgroup "$0" "$state" fenced
fi

mount --make-rprivate /

# Nothing of the host's runtime state, its buses included.
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/systemd/system

# The host's units, generators and boot-time configuration are hidden: this
# systemd must run only the test's units.
for dir in \
    /etc/systemd/system /etc/systemd/system.control /etc/systemd/system.attached \
    /lib/systemd/system /usr/lib/systemd/system /usr/local/lib/systemd/system \
    /lib/systemd/system-generators /usr/lib/systemd/system-generators \
    /usr/local/lib/systemd/system-generators /etc/systemd/system-generators \
    /lib/systemd/system-environment-generators /usr/lib/systemd/system-environment-generators \
    /usr/local/lib/systemd/system-environment-generators /etc/systemd/system-environment-generators \
    /usr/lib/tmpfiles.d /etc/tmpfiles.d /usr/lib/sysusers.d /etc/sysusers.d \
    /usr/lib/sysctl.d /etc/sysctl.d /usr/lib/modules-load.d /etc/modules-load.d; do
    if [ -d "$dir" ]; then
        mount -t tmpfs -o mode=0755 tmpfs "$dir"
    fi
done

mount --bind /proc/sys /proc/sys
mount -o remount,bind,ro /proc/sys
mount -t cgroup2 cgroup2 /sys/fs/cgroup

: >"$state/console"
if [ -e /dev/console ]; then
    mount --bind "$state/console" /dev/console
fi

if [ -f "$state/covers" ]; then
    tab=$(printf '\t')
    while IFS=$tab read -r path source; do
        mount --bind "$source" "$path"
    done <"$state/covers"
fi

ip link set lo up

if [ -d "$state/units/run" ]; then
    cp -R "$state/units/run/." /run/systemd/system/
fi
if [ -d "$state/units/lib" ]; then
    cp -R "$state/units/lib/." /usr/lib/systemd/system/
fi

export container=unshare
exec /lib/systemd/systemd --system --log-target=console --unit="$(cat "$state/target")"
