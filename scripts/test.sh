#!/usr/bin/env bash
# Runs the whole test suite from a fresh Debian 12 or 13 machine: installs
# what is missing, builds velkd from a preset of CMakePresets.json (whose
# installation directories lie inside the build tree), and runs every test.
set -euo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/test.sh
  BUILD_DIR        build tree (default: build/<preset>)
  VELK_PRESET      configure preset (default: test; asan for the sanitizers)
  VELK_CMAKE_ARGS  extra configure arguments (e.g. -DVELK_WERROR=ON)
  CTEST_ARGS       extra ctest arguments (e.g. -L unit)
  VELK_JOBS        parallel build and test jobs (default: the CPUs, at most 8)
USAGE
}
case ${1:-} in
  -h|--help) usage; exit 0 ;;
  '') ;;
  *) usage >&2; exit 2 ;;
esac

top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

preset=${VELK_PRESET:-test}
build=$(realpath -m "${BUILD_DIR:-$top/build/$preset}")
jobs=${VELK_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
read -r -a extra <<<"${VELK_CMAKE_ARGS:-}"
cmake -S "$top" --preset "$preset" -B "$build" "${extra[@]}"
cmake --build "$build" -j"$jobs"
read -r -a ctest_extra <<<"${CTEST_ARGS:-}"
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 "${ctest_extra[@]}"
