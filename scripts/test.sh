#!/usr/bin/env bash
# Runs the whole test suite from a fresh Debian 12 or 13 machine: installs
# what is missing, builds velkd with installation directories of its own
# inside the build tree, and runs every test.
#
#   BUILD_DIR        build tree (default: build/test)
#   VELK_CMAKE_ARGS  extra configure arguments (e.g. -DVELK_WERROR=ON)
#   CTEST_ARGS       extra ctest arguments (e.g. -L unit)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

build=${BUILD_DIR:-$top/build/test}
root=$build/root
read -r -a extra <<<"${VELK_CMAKE_ARGS:-}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELK_INSTALL_DIR="$root/usr/share/lib/velk" \
  -DVELK_LIBRARY_DIR="$root/usr/lib/velk" \
  -DVELK_PROPERTIES_DIR="$root/etc/velk" \
  "${extra[@]}"
cmake --build "$build" -j"$(nproc)"
read -r -a ctest_extra <<<"${CTEST_ARGS:-}"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "${ctest_extra[@]}"
