#!/usr/bin/env bash
# Builds the Debian packages the way Debian builds them and checks them as a
# sponsor would: the upstream tarball of the version built
# (scripts/package-orig.sh; scripts/package-source.sh says which version:
# the release debian/changelog names, or a snapshot once upstream has
# changed since), unpacked with HEAD's debian/ beside it as dpkg-source
# unpacks a 3.0 (quilt) source package, and dpkg-buildpackage -us -uc
# (source and binary) there, with the results outside it; lintian
# --pedantic on the source and the binary packages; blhc on the build log;
# and a second build under DEB_BUILD_OPTIONS=noopt that must compile with
# -O0 alone.  It also runs the build-time tests again and again in the
# package's build tree, checks that the upstream tarball keeps its bytes
# after later commits, and that a release is not dated before the upstream
# commit it packages.  It builds the committed tree and refuses a work tree
# that differs from it.  Installing the packages and their autopkgtest
# suites are scripts/package-install-check.sh's part, on a throwaway root.
#
#   scripts/package-check.sh [OUT_DIR]
#
#   OUT_DIR  where the copy is built and the results go (default:
#            build/debian); the source and binary packages, the .changes
#            and the .buildinfo land in OUT_DIR/debs, the build logs in
#            OUT_DIR/build.log and OUT_DIR/noopt.log
#
# Installs the build dependencies debian/control names, lintian and blhc,
# with apt-get when they are missing (as root).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/debian}
mkdir -p "$out"
out=$(cd "$out" && pwd)

fail() { echo "package-check: $*" >&2; exit 1; }
# shellcheck source=scripts/package-source.sh
. "$top/scripts/package-source.sh"
package_uncommitted || exit 1

export DEBIAN_FRONTEND=noninteractive
apt_update() {
  [ -n "${apt_updated:-}" ] || apt-get update -qq
  apt_updated=1
}
# Installs packages as root, or says what is missing.
apt_install() {
  [ "$(id -u)" -eq 0 ] || fail "missing: $*; run as root to install them"
  apt_update
  apt-get install -y -qq --no-install-recommends "$@" </dev/null >/dev/null
}

# The packaging tools and lintian, then what debian/control names.
for tool in dpkg-buildpackage dpkg-checkbuilddeps dpkg-parsechangelog lintian blhc; do
  command -v "$tool" >/dev/null || { apt_install dpkg-dev lintian blhc; break; }
done
# Builds side by side with others on one machine: at most 8 jobs, or
# CMAKE_BUILD_PARALLEL_LEVEL.
# shellcheck source=scripts/jobs.sh
. "$top/scripts/jobs.sh"
jobs=$CMAKE_BUILD_PARALLEL_LEVEL

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
rm -rf "$out/src" "$out/noopt" "$out/debs" "$out/orig-check"
mkdir -p "$out/src" "$out/noopt" "$out/debs"
package_source "$out/src" || exit 1
src=$package_tree version=$package_version upstream=$package_upstream

if ! missing=$(cd "$src" && dpkg-checkbuilddeps 2>&1); then
  [ "$(id -u)" -eq 0 ] || fail "$missing; run as root to install them"
  apt_update
  apt-get build-dep -y -qq "$src" </dev/null >/dev/null
fi

# build DIR LOG [DEB_BUILD_OPTIONS] [dpkg-buildpackage options]
build() {
  local dir=$1 log=$2 options=$3
  shift 3
  if ! (cd "$dir" && DEB_BUILD_OPTIONS="$options parallel=$jobs" dpkg-buildpackage -us -uc "$@") \
      >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "dpkg-buildpackage $* failed (log: $log)"
  fi
}

failures=0
check() { echo "FAIL: $*"; failures=$((failures + 1)); }

echo "package-check: dpkg-buildpackage -us -uc in $src"
build "$src" "$out/build.log" ""
changes=velkd_${version}_${arch}.changes

# The build-time tests again, in the package's own build tree: a test that
# fails one time in many would fail a buildd's build at random.  Each runs
# PACKAGE_CHECK_REPEAT times (default 10), and the one that did fail so,
# the timestamp's, 200 times.
repeat=${PACKAGE_CHECK_REPEAT:-10}
echo "package-check: the build-time tests $repeat times each, GetTimestamp 200 times"
read -r -a build_time_tests < <(cd "$src" &&
  make --no-print-directory -s -f debian/build-settings.mk \
    --eval '.PHONY: velkd-setting' --eval 'velkd-setting: ; @echo $(velkd_build_time_tests)' velkd-setting)
obj=$src/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)
ctest --test-dir "$obj" -j"$jobs" --output-on-failure "${build_time_tests[@]}" \
  --repeat until-fail:"$repeat" >"$out/repeat.log" 2>&1 &&
  ctest --test-dir "$obj" --output-on-failure -R '^GetTimestamp\.' --repeat until-fail:200 \
    >>"$out/repeat.log" 2>&1 ||
  check "a build-time test failed when repeated (log: $out/repeat.log): $(grep -E '\((Failed|Timeout)\)|\*\*\*' "$out/repeat.log" | head -n 5)"
# Everything the .changes lists, the .changes itself and what the source
# package is made of (a later revision's .changes lists no upstream
# tarball, as the archive has it already), side by side.
dsc=velkd_${version#*:}.dsc
files() { awk '/^Files:/ { f = 1; next } /^[^ ]/ { f = 0 } f && NF >= 3 { print $NF }' "$1"; }
for file in "$changes" $(files "$out/src/$changes") $(files "$out/src/$dsc"); do
  [ -e "$out/debs/$file" ] || mv "$out/src/$file" "$out/debs/"
done
rm -rf "$out/src"

# The upstream tarball of this name keeps its bytes: in a clone with other
# git settings, after a commit that changes debian/ alone, made later by
# someone else, and after one that changes an upstream file, which then
# gets a snapshot of its own name.
echo "package-check: the upstream tarball $upstream after later commits"
clone=$out/orig-check/clone
git clone -q --no-hardlinks "$top" "$clone"
git -C "$clone" config tar.umask 0077
commit_in_clone() {
  GIT_COMMITTER_DATE=2030-01-02T03:04:05Z git -C "$clone" -c user.name=check -c user.email=check@localhost \
    commit -q -am "$1" || fail "could not commit in a clone of the tree"
}
orig=velkd_$upstream.orig.tar.gz
echo "# another revision" >>"$clone/debian/rules"
commit_in_clone "debian/ only"
later=$("$clone/scripts/package-orig.sh" "$out/orig-check/debian" "$upstream")
cmp -s "$out/debs/$orig" "$later" || check "$orig changed with a commit that changed debian/ alone"
[ "$(top=$clone package_build_version)" = "$version" ] ||
  check "a commit that changed debian/ alone changed the version built: $(top=$clone package_build_version)"
echo "another upstream change" >>"$clone/README.md"
commit_in_clone "upstream"
later=$("$clone/scripts/package-orig.sh" "$out/orig-check/upstream" "$upstream")
cmp -s "$out/debs/$orig" "$later" || check "$orig changed with a later upstream commit"
snapshot=${upstream%%+git*}+git20300102.$(git -C "$clone" rev-parse --short=12 HEAD)-1
[ "$(top=$clone package_build_version)" = "$snapshot" ] ||
  check "after an upstream change the version built is $(top=$clone package_build_version), not $snapshot"
rm -rf "$out/orig-check"

# A release is dated no earlier than the upstream commit it packages.
if commit=$(package_release_commit "$upstream" 2>/dev/null); then
  [ "$(package_committed_field Timestamp)" -ge "$(git -C "$top" log -1 --format=%ct "$commit")" ] ||
    check "debian/changelog's entry of $version is dated before the upstream commit $commit it packages"
fi

for package in velkd libtovi1 libtovi-dev velkd-dbgsym libtovi1-dbgsym; do
  deb=$out/debs/${package}_${version}_${arch}.deb
  if [ ! -f "$deb" ]; then
    check "no package $package"
    continue
  fi
  # The daemon's jars come with the daemon: no package of ours holds one.
  jars=$(dpkg-deb -c "$deb" | awk '$6 ~ /\.jar$/ { print $6 }')
  [ -z "$jars" ] || check "$package holds a jar: $jars"
done
extra=$(cd "$out/debs" && ls ./*.deb | grep -Ev "/(velkd|libtovi1|libtovi-dev)(-dbgsym)?_" || true)
[ -z "$extra" ] || check "packages nobody asked for: $extra"

# The source package and the binary packages, at every level lintian has.
echo "package-check: lintian --pedantic -E -I --show-overrides $changes (source and binary packages)"
"$top/scripts/package-lintian.sh" "$out/debs/$changes" >"$out/lintian.log" 2>&1 ||
  check "lintian: $(grep '^package-lintian:' "$out/lintian.log")"
cat "$out/lintian.log"
grep -q '^ [0-9a-f]* [0-9]* velkd_[^ ]*\.dsc$' "$out/debs/$changes" || check "the .changes holds no source package"

# Every compile and link got the hardening flags (PIE included).
echo "package-check: blhc --all build.log"
blhc --all "$out/build.log" >"$out/blhc.log" 2>&1 || check "blhc: $(cat "$out/blhc.log")"

# noopt: dpkg-buildflags says -O0, and no build type of CMake's adds -O2.
echo "package-check: dpkg-buildpackage -b under DEB_BUILD_OPTIONS=noopt"
package_source "$out/noopt" || exit 1
build "$package_tree" "$out/noopt.log" "noopt nocheck" -b -Pnocheck
compiler='(^|[ /])(c\+\+|g\+\+|cc|gcc)(-[0-9]+)? .* -c '
compiles=$(grep -cE "$compiler" "$out/noopt.log" || true)
optimised=$(grep -E "$compiler" "$out/noopt.log" | grep -E -- ' -O([^0]|0[^ ])' || true)
[ "$compiles" -gt 0 ] || check "the noopt build log shows no compiler command"
[ -z "$optimised" ] || check "noopt: compiled with optimisation: $(head -n 3 <<<"$optimised")"
rm -rf "$out/noopt"

[ "$failures" -eq 0 ] || fail "$failures check(s) failed"
echo "package-check: built and checked $(cd "$out/debs" && echo ./*.deb | wc -w) packages and the source package in $out/debs"
