#!/usr/bin/env bash
# Builds the libFuzzer targets with the fuzz workflow preset of CMakePresets.json
# (clang, the sanitizers) and runs each for a bounded time from its seed
# corpus.  A crash, a sanitizer report or a hang (an input that runs longer
# than 10 s) fails the run.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/usage.sh
. "$top/scripts/usage.sh"
no_arguments "$@" <<'USAGE'
Usage: scripts/fuzz.sh
  FUZZ_SECONDS  how long each target runs (default: 60)
The build tree is build/fuzz.
USAGE
"$top/scripts/install-deps.sh"
build=$top/build/fuzz
seconds=${FUZZ_SECONDS:-60}
# shellcheck source=scripts/jobs.sh
. "$top/scripts/jobs.sh"
(cd "$top" && cmake --workflow --preset fuzz >/dev/null)
mkdir -p "$build/root/etc/velk" "$build/work"
status=0
for seeds in "$top"/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  work=$build/work/$name
  mkdir -p "$work"
  log=$build/work/$name.log
  echo "fuzz_$name: ${seconds}s"
  if (cd "$build/work" && "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 "$work" "$seeds") >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$log" | tail -2 || true
  else
    echo "fuzz_$name FAILED:"; tail -40 "$log"; status=1
  fi
done
exit $status
