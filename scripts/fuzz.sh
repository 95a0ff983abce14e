#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60) from its seed corpus.  A crash, a sanitizer
# report or a hang (an input that runs longer than 10 s) fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build=${BUILD_DIR:-$top/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
cmake -S "$top" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELK_FUZZ=ON -DVELK_SANITIZE=ON -DBUILD_TESTING=OFF \
  -DVELK_PROPERTIES_DIR="$build/root/etc/velk" -DVELK_INSTALL_DIR="$build/root/usr/share/lib/velk" \
  -DVELK_LIBRARY_DIR="$build/root/usr/lib/velk" >/dev/null
cmake --build "$build" -j"$(nproc)" --target velkd_fuzzers >/dev/null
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
