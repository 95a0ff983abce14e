# shellcheck shell=sh
# The job cap of every build and test run the scripts start: one job a
# processor, at most 8, so that runs side by side on one machine leave each
# other room.  Sourced:
#
#   . scripts/jobs.sh      # sets velk_jobs
#
# It also exports CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, unless
# the caller has set them: cmake --build, ctest and cmake --workflow take
# their job counts from these, since the presets name none.
velk_jobs=$(nproc)
[ "$velk_jobs" -le 8 ] || velk_jobs=8
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$velk_jobs}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$velk_jobs}"
