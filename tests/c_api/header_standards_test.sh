#!/usr/bin/env bash
# Every public header, included on its own, compiles warning-free as C89,
# C99 and C11 and as C++98 through C++20.
#   header_standards_test.sh CC CXX INCLUDE_DIR WORK [EXTRA_CFLAGS...]
set -uo pipefail
cc=$1 cxx=$2 include=$3 work=$4
shift 4
extra=("$@")
mkdir -p "$work"
warn=(-Wall -Wextra -Wpedantic -Werror -pedantic-errors)
failures=0
for header in "$include"/tovi/*.h; do
  name=tovi/$(basename "$header")
  printf '#include <%s>\nint header_standards_test_unit;\n' "$name" >"$work/unit.c"
  cp "$work/unit.c" "$work/unit.cpp"
  for std in c89 c99 c11 c++98 c++03 c++11 c++14 c++17 c++20; do
    case $std in
    c++*) compiler=$cxx source=$work/unit.cpp ;;
    *) compiler=$cc source=$work/unit.c ;;
    esac
    if ! out=$("$compiler" -std="$std" "${warn[@]}" -I"$include" "${extra[@]}" \
      -fsyntax-only "$source" 2>&1); then
      echo "FAIL: $name as $std:"
      echo "$out"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || { echo "$failures header/standard pair(s) failed"; exit 1; }
