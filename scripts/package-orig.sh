#!/usr/bin/env bash
# Makes the upstream tarball of the Debian source package from the
# committed tree: velkd_VERSION.orig.tar.gz, holding velkd-VERSION/ with
# every upstream file of HEAD and nothing of debian/ (the Debian packaging,
# which dpkg-source packs apart).  VERSION is the upstream part of
# debian/changelog's version, and must be the project's own.
#
#   scripts/package-orig.sh OUT_DIR
#
# The same upstream files give the same bytes, wherever and whenever it
# runs, and whatever debian/ holds: the tarball is git archive's of the
# last commit that changed an upstream file (whose upstream files are
# HEAD's), with that commit's time on every file, compressed by gzip -n.
# So a new Debian revision that only changes debian/ finds the tarball it
# was built from unchanged.  (In a shallow clone that commit may be cut
# off: the last commit there stands for it.)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { sed -n '8p' "$0" >&2; exit 2; }
out=$1
mkdir -p "$out"

version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
upstream=${version%-*}
project=$(sed -n 's/^project(velkd VERSION \([^ ]*\) .*/\1/p' "$top/CMakeLists.txt")
[ "$upstream" = "$project" ] ||
  { echo "package-orig: debian/changelog says $upstream, CMakeLists.txt $project" >&2; exit 1; }

upstream_files=(-- . ':(exclude)debian')
commit=$(git -C "$top" log -1 --format=%H HEAD "${upstream_files[@]}")
# The commit's upstream files are HEAD's (the log walks only past commits
# that left them alone); a tree that does not say so is not archived.
[ "$(git -C "$top" diff --name-only "$commit" HEAD "${upstream_files[@]}")" = "" ] ||
  { echo "package-orig: the upstream files of $commit are not HEAD's" >&2; exit 1; }

orig=$out/velkd_$upstream.orig.tar.gz
# With the modes and line ends git stores, whatever the user's settings.
git -C "$top" -c tar.umask=0022 -c core.autocrlf=false \
    archive --format=tar --prefix="velkd-$upstream/" "$commit" "${upstream_files[@]}" |
  gzip -9n >"$orig.tmp"
mv "$orig.tmp" "$orig"
echo "$orig"
