#!/usr/bin/env bash
# Makes the upstream tarball of the Debian source package,
# velkd_VERSION.orig.tar.gz, holding velkd-VERSION/ with the upstream files
# (everything but debian/, the Debian packaging, which dpkg-source packs
# apart) of the one commit that VERSION names:
#
#  - a release, VERSION as debian/upstream-releases of HEAD records it
#    beside its commit, and as that commit's CMakeLists.txt says;
#  - a snapshot, BASE+gitYYYYMMDD.HASH: the commit HASH (12 hexadecimal
#    digits), whose committer date (UTC) is YYYYMMDD.
#
# Any other VERSION is refused: a tarball of that name could get other bytes
# from another tree.  VERSION defaults to the upstream part of the version
# in HEAD's debian/changelog.
#
#   scripts/package-orig.sh OUT_DIR [VERSION]
#
# A name always gets the same bytes, wherever and whenever it runs, and
# whatever HEAD holds: git archive of the commit, with its time on every
# file and the modes and line ends git stores, compressed by gzip -n.  It
# prints the tarball's path.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] || { grep -m 1 '^#   scripts/package-orig.sh ' "$0" >&2; exit 2; }
out=$1
refuse() { echo "package-orig: $*" >&2; exit 1; }

# shellcheck source=scripts/package-source.sh
. "$top/scripts/package-source.sh"
upstream=${2:-$(package_committed_version)}
upstream=${upstream%-*}
commit=$(package_upstream_commit "$upstream") || exit 1

mkdir -p "$out"
orig=$out/velkd_$upstream.orig.tar.gz
git -C "$top" -c tar.umask=0022 -c core.autocrlf=false \
    archive --format=tar --prefix="velkd-$upstream/" "$commit" "${package_upstream_files[@]}" |
  gzip -9n >"$orig.tmp"
mv "$orig.tmp" "$orig"
echo "$orig"
