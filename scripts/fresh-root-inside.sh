#!/usr/bin/env bash
# The part of scripts/fresh-root.sh that runs inside a release's new mount
# and PID namespaces, as their PID 1 (fresh-root.sh starts it with unshare;
# it is not for running by hand): lays the throwaway root over the cached
# one, mounts what a machine has, clones the commit, makes the root the
# namespaces' root and runs the commands.
#
#   fresh-root-inside.sh CACHED_ROOT SCRATCH COMMIT CHECKOUT LOG_DIR DEMO_LOCK \
#                        NBINDS [DIR[:AT]...] [N:COMMAND...]
#
# CACHED_ROOT is the root laid under the throwaway one, SCRATCH the
# directory that holds the throwaway one (and SCRATCH/sources, the root's
# apt sources).  Command N logs to LOG_DIR/N.log; LOG_DIR/status gets a line
# "N EXIT_STATUS SECONDS" once command N has ended.  scripts/demo.sh runs
# only while this holds the lock on DEMO_LOCK.  The NBINDS DIR[:AT] are
# bound read-only into the root, each at AT (default: DIR's own path).
set -euo pipefail

# Everything is read before the first command runs: the file system this
# script lies in is gone once the root is the namespaces'.
main() {
  local lower=$1 scratch=$2 commit=$3 checkout=$4 logs=$5 demo_lock=$6 nbinds=$7
  shift 7
  local binds=("${@:1:$nbinds}")
  shift "$nbinds"

  # What stays with the host's files once the root is pivoted: the logs,
  # the status lines and the demo's lock, opened here.
  local arg log_fd=() fd
  for arg in "$@"; do
    exec {fd}>"$logs/${arg%%:*}.log"
    log_fd[${arg%%:*}]=$fd
  done
  local status demo
  exec {status}>"$logs/status" {demo}>"$demo_lock"

  make_root "$lower" "$scratch" "$commit" "$checkout" "${binds[@]}"
  enter_root "$scratch/root"
  local i cmd rc started
  for arg in "$@"; do
    i=${arg%%:*}
    cmd=${arg#*:}
    # The demo's daemon has a fixed port on the shared loopback: one
    # release at a time runs it.
    [ "$cmd" != scripts/demo.sh ] || flock "$demo"
    rc=0
    started=$(date +%s)
    run_command "$cmd" >&"${log_fd[i]}" 2>&1 || rc=$?
    [ "$cmd" != scripts/demo.sh ] || flock -u "$demo"
    echo "$i $rc $(($(date +%s) - started))" >&"$status"
  done
}

# make_root LOWER SCRATCH COMMIT CHECKOUT [BIND...]: SCRATCH/root, an
# overlay over LOWER (or a copy of it), with /proc, /sys, the host's /dev, a
# fresh /tmp and /run, the host's resolver, the root's apt sources, the
# binds, and the clone of CHECKOUT at COMMIT in /root/velkd.
make_root() {
  local lower=$1 scratch=$2 commit=$3 checkout=$4
  shift 4
  local new=$scratch/root
  mkdir -p "$new" "$scratch/upper" "$scratch/work"
  mount --make-rprivate /
  if ! mount -t overlay overlay -o "lowerdir=$lower,upperdir=$scratch/upper,workdir=$scratch/work" "$new" 2>/dev/null; then
    cp -a "$lower/." "$new/"
    mount --bind "$new" "$new"
  fi
  mount -t proc proc "$new/proc"
  mount --rbind /sys "$new/sys"
  mount --rbind /dev "$new/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$new/tmp"
  mount -t tmpfs -o mode=0755 tmpfs "$new/run"
  cat /etc/resolv.conf >"$new/etc/resolv.conf"
  rm -f "$new/etc/apt/sources.list"
  cp "$scratch/sources" "$new/etc/apt/sources.list.d/debian.sources"
  local b dir at
  for b in "$@"; do
    dir=${b%%:*}
    at=${b#*:}
    [ "$at" != "$b" ] || at=$dir
    mkdir -p "$new$at"
    mount --bind "$dir" "$new$at"
    mount -o remount,bind,ro "$new$at"
  done
  git clone -q --no-checkout "$checkout" "$new/root/velkd"
  git -C "$new/root/velkd" checkout -q --detach "$commit"
}

# enter_root NEW: NEW becomes the namespaces' root, and the host's file
# system leaves them.  From here on every program is the root's own.
enter_root() {
  cd "$1"
  mkdir -p .old-root
  pivot_root . .old-root
  cd /
  umount -l /.old-root
  rmdir /.old-root
}

# run_command COMMAND: COMMAND with bash -c, as root in an empty
# environment, from the clone's top.
run_command() (
  cd /root/velkd
  exec env -i --default-signal HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CI=true bash -c "$1" </dev/null
)

main "$@"
