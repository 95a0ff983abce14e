#!/usr/bin/env bash
# Builds velkd as the Debian package does, for the benchmark: the flags of
# dpkg-buildflags and the CMake options that debian/rules uses, both read
# from debian/build-settings.mk (which debian/rules includes), and CPPFLAGS
# added to the compile flags as debhelper's CMake build does; the binary is
# stripped as dh_strip strips it.  Only the daemon's directories differ:
# the benchmark's own, so that it runs unprivileged against a daemon of its
# own.  Beside it, in the same build tree, the floor it is measured against
# (bench/floor/status_floor.cpp): compiled and linked as velkd is, stripped
# alike.
#
#   bench/package-build.sh BUILD_DIR VELK_ROOT
#
# Configures and builds in BUILD_DIR, with the install, library and
# properties directories under VELK_ROOT (as the bench preset puts them),
# and prints the paths of the stripped velkd and floor, one a line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { grep -m 1 '^#   bench/package-build.sh ' "$0" >&2; exit 2; }
build=$(realpath -m "$1") root=$(realpath -m "$2")
# dpkg-buildflags maps the build's directory to "." in the debugging
# information, as in the package build, which runs at the source's top.
cd "$top"

# setting 'MAKE EXPRESSION': what the expression gives with the settings of
# debian/build-settings.mk in force (their exports in the environment).
setting() {
  make --no-print-directory -s -f "$top/debian/build-settings.mk" \
    --eval '.PHONY: velkd-setting' --eval "velkd-setting: ; @$1" velkd-setting
}
# The packages' directories, put under VELK_ROOT.
# shellcheck source=packaging/installation.conf
. "$top/packaging/installation.conf"
flags=$(setting 'dpkg-buildflags --export=sh')
options=$(setting 'echo $(velkd_cmake_options)')
(
  eval "$flags"
  export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
  read -r -a cmake_options <<<"$options"
  cmake -S "$top" -B "$build" -DBUILD_TESTING=OFF "${cmake_options[@]}" \
    -DVELK_INSTALL_DIR="$root$VELK_INSTALL_DIR" -DVELK_LIBRARY_DIR="$root$VELK_LIBRARY_DIR" \
    -DVELK_PROPERTIES_DIR="$root$VELK_PROPERTIES_DIR" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 1; }
)
# shellcheck source=scripts/jobs.sh
. "$top/scripts/jobs.sh"
cmake --build "$build" --target velkd status_floor >/dev/null
for program in velkdctl/velkd bench/floor/status_floor; do
  strip --remove-section=.comment --remove-section=.note -o "$build/$(basename "$program").stripped" "$build/$program"
  echo "$build/$(basename "$program").stripped"
done
