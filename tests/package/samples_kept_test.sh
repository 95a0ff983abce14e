#!/usr/bin/env bash
# The sample properties files are installed where none are, and an
# administrator's own files survive a second installation.
#   samples_kept_test.sh BUILD_DIR STAGE_DIR PROPERTIES_DIR SOURCE_DIR
set -euo pipefail
build=$1 stage=$2 properties=$3 source=$4
dir=$stage$properties
rm -rf "$stage"
DESTDIR=$stage cmake --install "$build" >/dev/null
for name in velkd.properties os.properties; do
  cmp "$source/packaging/$name" "$dir/$name"
done

echo "DaemonPort = 4000" >"$dir/velkd.properties"
rm "$dir/os.properties"
DESTDIR=$stage cmake --install "$build" >/dev/null
[ "$(cat "$dir/velkd.properties")" = "DaemonPort = 4000" ] ||
  { echo "the administrator's velkd.properties was overwritten" >&2; exit 1; }
cmp "$source/packaging/os.properties" "$dir/os.properties"
rm -rf "$stage"
echo "samples: installed where absent, kept where present"
