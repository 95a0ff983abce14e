#!/usr/bin/env bash
# Builds the C and the C++ consumer against the staged tovi, through
# pkg-config or through find_package, and runs them.
#   consumer_test.sh pkg-config|find-package STAGE PREFIX LIBDIR WORK INSTALL_DIR [FLAGS]
set -euo pipefail
route=$1 stage=$2 prefix=$3 libdir=$4 work=$5 expected_install=$6 flags=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$stage$prefix
[ -d "$root" ] || { echo "no staged tree at $root" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work"

export LD_LIBRARY_PATH=$root/$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
read -r -a extra <<<"$flags"

case $route in
pkg-config)
  # The staged tovi.pc names the final prefix; point a copy at the stage.
  mkdir -p "$work/pkgconfig"
  sed "s|^prefix=.*|prefix=$root|" "$root/$libdir/pkgconfig/tovi.pc" >"$work/pkgconfig/tovi.pc"
  export PKG_CONFIG_PATH=$work/pkgconfig
  read -r -a cflags <<<"$(pkg-config --cflags tovi)"
  read -r -a libs <<<"$(pkg-config --libs tovi)"
  warn=(-Wall -Wextra -Wpedantic -Werror)
  cc -std=c11 "${warn[@]}" "${extra[@]}" "${cflags[@]}" "$here/consumer/consumer.c" "${libs[@]}" -o "$work/consumer_c"
  c++ -std=c++17 "${warn[@]}" "${extra[@]}" "${cflags[@]}" "$here/consumer/consumer.cpp" "${libs[@]}" -o "$work/consumer_cxx"
  bin=$work
  ;;
find-package)
  cmake -S "$here/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror $flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/configure.log" ||
    { cat "$work/configure.log" >&2; exit 1; }
  cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
  bin=$work/build
  ;;
*) echo "unknown route $route" >&2; exit 2 ;;
esac

for program in consumer_c consumer_cxx; do
  out=$("$bin/$program") || { echo "$program failed:" >&2; echo "$out" >&2; exit 1; }
  echo "$out"
  grep -qxF "install $expected_install" <<<"$out" ||
    { echo "$program: install directory is not $expected_install" >&2; exit 1; }
  # Built against the staged library, not against one elsewhere on the host.
  # (ldd's text is taken whole first: grep -q stopping early would end ldd by
  # SIGPIPE, which pipefail counts as a failure.)
  libs_loaded=$(ldd "$bin/$program")
  grep -qF "$root/$libdir/libtovi.so" <<<"$libs_loaded" ||
    { echo "$program does not load the staged libtovi" >&2; exit 1; }
done
