#!/usr/bin/env bash
# Tries this commit on minimal Debian roots, as a new user on a fresh machine
# would: for each release, a root made by debootstrap (minbase, plus git and
# ca-certificates), a clean clone of HEAD inside it, and the README's two
# commands run as root from the clone's top in an empty environment (on
# every other release in the other order, so that each is once the first
# command run on the fresh root).  Its options: usage() below.
#
#   FRESH_ROOT_CACHE    the cached roots (default: /var/tmp/velkd-roots)
#   FRESH_ROOT_MAX_AGE  days after which a cached root is made anew (default 30)
#   FRESH_ROOT_TIMEOUT  seconds one release's commands may take (default 3600)
#
# Every command runs as root in an empty environment (HOME=/root, a standard
# PATH, CI=true, every signal's default handling) in /root/velkd, the clone
# of CHECKOUT at its HEAD (the commit only: uncommitted changes are not in
# it).  The clone's top is the working directory, so a command may name the
# repository's scripts as scripts/NAME.  Each release runs in a throwaway
# overlay (or copy) of the cached root, in mount and PID namespaces of its
# own whose root it is (by pivot_root: scripts/fresh-root-inside.sh, their
# PID 1), with /proc, /sys, the host's /dev, a fresh /tmp and /run, the
# host's network and the -b directories.  When the commands end, the
# namespaces end with every process left in them, and the throwaway root is
# removed.
#
# The package mirror is the one the host's own apt sources name; the root's
# apt sources are the host's (as they are at each run), moved to the root's
# release.  Making a root needs root and debootstrap (installed with apt-get
# when missing).
#
# Logs: LOGDIR/RELEASE/N.log for the Nth command.  On success one line per
# command; on failure the tail of the failing log.  With the README's
# commands, a test that ctest reports as skipped fails the run too.  Exit
# status 0 when every command on every release exited 0.
#
# Another stage may run its own commands on fresh roots, with files of the
# host at hand, and logs of its own; for built packages, for example:
#
#   scripts/fresh-root.sh -l build/fresh-root-packages -b "$PWD/build/debs:/debs" \
#     -c 'CHECK /debs'
#
# where CHECK names a script of the repository (run from the clone's top).
set -euo pipefail
usage() {
  cat <<'USAGE'
Usage: scripts/fresh-root.sh [-r RELEASE]... [-b DIR[:AT]]... [-c COMMAND]...
                            [-k CHECKOUT] [-l LOGDIR] [-j JOBS]

  -r RELEASE   a Debian release by code name (default: bookworm and trixie)
  -b DIR[:AT]  bind the host directory DIR read-only at AT inside each root
               (default AT: DIR's own path)
  -c COMMAND   run COMMAND with bash -c from the clone's top, in place of
               the README's two commands; repeat for several, run in order
  -k CHECKOUT  the checkout whose HEAD is cloned (default: this one)
  -l LOGDIR    where the logs go (default: build/fresh-root of CHECKOUT)
  -j JOBS      releases tried side by side (default: 2 on a machine with
               at least 8 processors and 12 GB of memory, else 1)
USAGE
}

top=$(cd "$(dirname "$0")/.." && pwd)

releases=() binds=() commands=()
checkout=$top logdir= jobs=
while getopts 'r:b:c:k:l:j:' opt; do
  case $opt in
    r) releases+=("$OPTARG") ;;
    b) binds+=("$OPTARG") ;;
    c) commands+=("$OPTARG") ;;
    k) checkout=$OPTARG ;;
    l) logdir=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) usage >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 0 ] || { echo "fresh-root: unexpected argument $1" >&2; exit 2; }
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
readme=0
if [ ${#commands[@]} -eq 0 ]; then
  readme=1
  commands=("scripts/demo.sh" "scripts/test.sh")
fi
checkout=$(cd "$checkout" && pwd)
commit=$(git -C "$checkout" rev-parse HEAD)
logdir=${logdir:-$checkout/build/fresh-root}
mkdir -p "$logdir"
logdir=$(cd "$logdir" && pwd)
cache=${FRESH_ROOT_CACHE:-/var/tmp/velkd-roots}
max_age=${FRESH_ROOT_MAX_AGE:-30}
limit=${FRESH_ROOT_TIMEOUT:-3600}
if [ -z "$jobs" ]; then
  mem_kb=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
  jobs=1
  [ "$(nproc)" -ge 8 ] && [ "$mem_kb" -ge $((12 * 1024 * 1024)) ] && jobs=2
fi
for b in "${binds[@]}"; do
  [ -d "${b%%:*}" ] || { echo "fresh-root: no directory ${b%%:*} to bind" >&2; exit 2; }
done

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root: needs root (debootstrap, namespaces, pivot_root)" >&2
  exit 1
fi

# The host's apt sources as "URI SUITE COMPONENTS" lines, from the deb822
# file or, failing that, the one-line sources.list.
host_sources() {
  local f=/etc/apt/sources.list.d/debian.sources
  if [ -f "$f" ]; then
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && uris != "")
          { n = split(uris, u, " "); m = split(suites, s, " ")
            for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j], comps }
        types = uris = suites = comps = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
      key == "types:" { types = $0 } key == "uris:" { uris = $0 }
      key == "suites:" { suites = $0 } key == "components:" { comps = $0 }
      END { flush() }' "$f"
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[ \t]*deb[ \t]\+\(\[[^]]*\][ \t]\+\)\?//p' /etc/apt/sources.list
  fi
}
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
sources=$(host_sources)
mirror=$(awk -v r="$host_release" '$2 == r { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || mirror=$(awk 'NR == 1 { print $1 }' <<<"$sources")
if [ -z "$mirror" ]; then
  echo "fresh-root: no Debian mirror in the host's apt sources" >&2
  exit 1
fi

# The root's apt sources: the host's entries for the host's release (the
# release itself, -updates, -security), moved to RELEASE.
root_sources() {
  local release=$1 uri suite comps
  while read -r uri suite comps; do
    case $suite in
      "$host_release") suite=$release ;;
      "$host_release"-*) suite=$release-${suite#"$host_release"-} ;;
      *) continue ;;
    esac
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\n' "$uri" "$suite" "${comps:-main}"
    printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n'
  done <<<"$sources"
}

# The cached root of RELEASE, made once: debootstrap builds it in a
# temporary directory that is renamed into place only when complete.
# Called as a condition, where set -e does not hold: each step says itself
# when it failed.
cached_root() {
  local release=$1 root=$cache/$1
  mkdir -p "$cache" || return 1
  exec {lock}>"$cache/.$release.lock" || return 1
  flock "$lock" || return 1
  if [ -d "$root" ] && [ -n "$(find "$root/.velkd-root" -mtime "+$max_age" 2>/dev/null)" ]; then
    mv "$root" "$cache/.old-$release.$$" && rm -rf "$cache/.old-$release.$$"
  fi
  # Left by a build that was stopped: never a root.
  rm -rf "$cache/.build-$release".*
  if [ ! -d "$root" ]; then
    local tmp
    tmp=$(mktemp -d "$cache/.build-$release.XXXXXX") || { flock -u "$lock"; return 1; }
    # In a mount namespace of its own, so that no mount it makes outlives
    # it; bounded like the commands, so that a stalled mirror cannot hold
    # the release's lock for good.
    if ! timeout --kill-after=30 "$limit" unshare --mount debootstrap --variant=minbase --include=ca-certificates,git "$release" "$tmp" "$mirror" \
        >"$logdir/$release/debootstrap.log" 2>&1; then
      rm -rf "$tmp"
      flock -u "$lock"
      return 1
    fi
    if ! { rm -f "$tmp/etc/apt/sources.list" &&
        root_sources "$release" >"$tmp/etc/apt/sources.list.d/debian.sources" &&
        find "$tmp/var/cache/apt/archives" -name '*.deb' -delete &&
        date -u +%FT%TZ >"$tmp/.velkd-root" &&
        mv "$tmp" "$root"; }; then
      rm -rf "$tmp"
      flock -u "$lock"
      return 1
    fi
  fi
  flock -u "$lock"
}

# try RELEASE INDEX: the commands on a throwaway root of RELEASE.
try() {
  local release=$1 index=$2 dir=$logdir/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  if ! cached_root "$release"; then
    echo "debootstrap $release failed" >"$dir/status"
    return 1
  fi
  local scratch
  scratch=$(mktemp -d "$cache/.try-$release.XXXXXX")
  echo "$scratch" >"$dir/scratch"
  root_sources "$release" >"$scratch/sources"
  local i
  # With the README's commands, every other release runs them the other
  # way round: each must work as the first command on a fresh machine, and
  # the two demos then seldom meet.
  local order=() n=${#commands[@]}
  for i in "${!commands[@]}"; do
    if [ "$readme" = 1 ] && [ $((index % 2)) = 1 ]; then
      order+=("$((n - i)):${commands[n - 1 - i]}")
    else
      order+=("$((i + 1)):${commands[i]}")
    fi
  done
  local rc=0
  # The commands run in new mount and PID namespaces, whose PID 1 is
  # scripts/fresh-root-inside.sh; they end, and every process left in them,
  # when it does.
  timeout --kill-after=30 "$limit" unshare --mount --pid --fork --kill-child \
    "$top/scripts/fresh-root-inside.sh" "$cache/$release" "$scratch" "$commit" "$checkout" \
    "$dir" "$cache/.demo.lock" "${#binds[@]}" "${binds[@]}" "${order[@]}" \
    >"$dir/setup.log" 2>&1 </dev/null &
  echo $! >"$dir/pid"
  wait $! || rc=$?
  rm -rf "$scratch"
  rm -f "$dir/scratch" "$dir/pid"
  return $rc
}

# Whatever happens, no throwaway root stays behind (the namespaces, and
# their mounts, end with the runs that made them).
pids=()
cleanup() {
  local pid r s
  for r in "${releases[@]}"; do
    pid=$(cat "$logdir/$r/pid" 2>/dev/null) && kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for r in "${releases[@]}"; do
    pid=$(cat "$logdir/$r/pid" 2>/dev/null) || continue
    for _ in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
  done
  wait 2>/dev/null || true
  for r in "${releases[@]}"; do
    s=$(cat "$logdir/$r/scratch" 2>/dev/null) || continue
    case $s in "$cache"/.try-*) rm -rf "$s" ;; esac
  done
}
# A run that was killed may have left its pid files: they name processes
# that are long gone, and their numbers may belong to others by now.
for r in "${releases[@]}"; do rm -f "$logdir/$r/pid" "$logdir/$r/scratch"; done
trap cleanup EXIT
trap 'exit 130' INT TERM

# Installed once, before the releases' roots are made side by side: two
# apt-gets at the same time would find dpkg's lock taken.
install_debootstrap() {
  command -v debootstrap >/dev/null && return 0
  export DEBIAN_FRONTEND=noninteractive
  local apt=(apt-get -o DPkg::Lock::Timeout=300 -y -qq)
  "${apt[@]}" install debootstrap </dev/null >/dev/null ||
    { "${apt[@]}" update && "${apt[@]}" install debootstrap </dev/null >/dev/null; }
}
install_debootstrap

start=$(date +%s)
running=0
for index in "${!releases[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  try "${releases[index]}" "$index" &
  pids+=($!)
  running=$((running + 1))
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
pids=()

status=0
for r in "${releases[@]}"; do
  dir=$logdir/$r
  for i in "${!commands[@]}"; do
    n=$((i + 1))
    rc=$(awk -v n="$n" '$1 == n { print $2 }' "$dir/status" 2>/dev/null) || rc=
    took=$(awk -v n="$n" '$1 == n { print $3 " s" }' "$dir/status" 2>/dev/null) || took=
    if [ "$rc" = 0 ] && [ "$readme" = 1 ] && [ "${commands[$i]}" = scripts/test.sh ] &&
        grep -q '(Skipped)$' "$dir/$n.log"; then
      echo "fresh-root $r: ${commands[$i]} skipped tests:"
      grep '(Skipped)$' "$dir/$n.log"
      status=1
    elif [ "$rc" = 0 ]; then
      echo "fresh-root $r: ${commands[$i]}: ok ($took)"
    else
      echo "fresh-root $r: ${commands[$i]}: FAILED (exit status ${rc:-none}); the end of $dir/$n.log:"
      tail -40 "$dir/$n.log" 2>/dev/null || true
      if [ -z "$rc" ]; then
        echo "the end of $dir/setup.log:"
        tail -20 "$dir/setup.log" 2>/dev/null || true
        tail -20 "$dir/debootstrap.log" 2>/dev/null || true
      fi
      status=1
    fi
  done
done
echo "fresh-root: $(($(date +%s) - start)) s"
exit $status
