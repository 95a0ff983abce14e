# shellcheck shell=sh
# The job cap of every build and test run the scripts start: one build job a
# processor, at most 8, so that runs side by side on one machine leave each
# other room, and twice that for tests, at most 16, since most of a test's
# time goes in waiting (for systemd's jobs, for the daemon, for the timeouts
# under test), not in work.  Sourced:
#
#   . scripts/jobs.sh      # sets velk_jobs
#
# It also exports CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, unless
# the caller has set them: cmake --build, ctest and cmake --workflow take
# their job counts from these, since the presets name none.
velk_jobs=$(nproc)
[ "$velk_jobs" -le 8 ] || velk_jobs=8
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$velk_jobs}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$((velk_jobs * 2))}"
