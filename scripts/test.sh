#!/usr/bin/env bash
# Runs the whole test suite from a fresh Debian 12 or 13 machine: installs
# what is missing, then configures, builds and tests with a workflow preset
# of CMakePresets.json (whose installation directories lie inside the build
# tree, build/<preset>).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/usage.sh
. "$top/scripts/usage.sh"
no_arguments "$@" <<'USAGE'
Usage: scripts/test.sh
  VELK_PRESET  workflow preset (default: test; ci and asan are CI's: warnings
               as errors, and the sanitizers)
  CMAKE_BUILD_PARALLEL_LEVEL, CTEST_PARALLEL_LEVEL
               build and test jobs (default: the processors, at most 8,
               and twice that for tests, at most 16)
USAGE
"$top/scripts/install-deps.sh"
# shellcheck source=scripts/jobs.sh
. "$top/scripts/jobs.sh"
cd "$top"
exec cmake --workflow --preset "${VELK_PRESET:-test}"
