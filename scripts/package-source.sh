# The Debian source tree as dpkg-source unpacks it, made from the committed
# tree: sourced by scripts/package-check.sh, scripts/package-install-check.sh
# and scripts/package-orig.sh, with $top set to the tree's top.
#
# Which upstream version is built:
#  - while HEAD's upstream files (all but debian/) are those of the release
#    that HEAD's debian/changelog names, that release, as the changelog says
#    (1.1.0-1, 1.1.0-2, ...), from the commit debian/upstream-releases
#    records for it;
#  - once they are not (upstream has changed since), a snapshot of the last
#    commit that changed them, RELEASE+gitYYYYMMDD.HASH-1, with a changelog
#    entry of its own on top of the committed ones, made in the build's
#    copy only.
# Either way the upstream tarball of a name always has the same bytes
# (scripts/package-orig.sh).  Uncommitted changes are refused: what is built
# is the committed tree, and a change seen in the work tree but missing from
# the packages would mislead.

: "${top:?}"
package_upstream_files=(-- . ':(exclude)debian')
package_name=${0##*/}
package_name=${package_name%.sh}

package_refuse() {
  echo "$package_name: $*" >&2
  return 1
}

# package_committed_field FIELD: FIELD of the top entry of HEAD's
# debian/changelog.
package_committed_field() {
  git -C "$top" show HEAD:debian/changelog | dpkg-parsechangelog -l - -S "$1"
}

package_committed_version() { package_committed_field Version; }

# package_release_commit VERSION: the commit that debian/upstream-releases of
# HEAD records for the release VERSION; fails when it records none.
package_release_commit() {
  local records
  records=$(git -C "$top" show HEAD:debian/upstream-releases 2>/dev/null |
    awk -v version="$1" '$1 == version { print $2 }')
  [ -n "$records" ] || return 1
  [ "$(wc -l <<<"$records")" -eq 1 ] ||
    package_refuse "debian/upstream-releases records $1 more than once" || return 1
  echo "$records"
}

# package_upstream_commit VERSION: the commit whose upstream files the
# tarball of the upstream version VERSION holds; refuses a version that
# names no one commit.
package_upstream_commit() {
  local version=$1 commit hash date project
  if [[ $version =~ ^[0-9][0-9a-z.~]*\+git([0-9]{8})\.([0-9a-f]{12})$ ]]; then
    date=${BASH_REMATCH[1]} hash=${BASH_REMATCH[2]}
    commit=$(git -C "$top" rev-parse -q --verify "$hash^{commit}") ||
      package_refuse "the snapshot $version names no one commit $hash here" || return 1
    [[ $commit == "$hash"* ]] || package_refuse "the snapshot $version names no commit $hash" || return 1
    [ "$(TZ=UTC git -C "$top" log -1 --format=%cd --date=format-local:%Y%m%d "$commit")" = "$date" ] ||
      package_refuse "the snapshot $version: commit $hash is not of $date" || return 1
  else
    commit=$(package_release_commit "$version") ||
      package_refuse "$version is no release that debian/upstream-releases records, and no snapshot" \
        "(RELEASE+gitYYYYMMDD.HASH): a tarball of that name could get other bytes later" || return 1
    git -C "$top" cat-file -e "$commit^{commit}" 2>/dev/null ||
      package_refuse "commit $commit of the release $version is not in this clone" || return 1
    project=$(git -C "$top" show "$commit:CMakeLists.txt" |
      sed -n 's/^project(velkd VERSION \([^ ]*\) .*/\1/p')
    [ "$project" = "$version" ] ||
      package_refuse "the release $version: its commit's CMakeLists.txt says $project" || return 1
  fi
  echo "$commit"
}

# package_uncommitted: refuses a work tree whose tracked files, or debian/,
# differ from HEAD.
package_uncommitted() {
  local changed
  changed=$( (git -C "$top" diff --name-only HEAD; git -C "$top" ls-files --others --exclude-standard -- debian) |
    sort -u | head -n 5 | paste -sd' ' -)
  [ -z "$changed" ] ||
    package_refuse "the packages are built from the committed tree, and these differ from it: $changed;" \
      "commit them (a new Debian revision: dch, then git commit) or stash them" || return 1
}

# package_build_version: the version the packages of HEAD get (see above).
package_build_version() {
  local version release commit last
  version=$(package_committed_version)
  release=${version%-*}
  last=$(git -C "$top" log -1 --format=%H HEAD "${package_upstream_files[@]}")
  if commit=$(package_release_commit "$release") &&
      git -C "$top" diff --quiet "$commit" HEAD "${package_upstream_files[@]}" 2>/dev/null; then
    echo "$version"
  else
    echo "$release+git$(TZ=UTC git -C "$top" log -1 --format=%cd --date=format-local:%Y%m%d "$last").$(git -C "$top" rev-parse --short=12 "$last")-1"
  fi
}

# package_snapshot_entry VERSION: the changelog entry of a snapshot, dated
# by its commit (or a second after the entry below it, if that is later).
package_snapshot_entry() {
  local version=$1 upstream commit when below
  upstream=${version%-*}
  commit=$(package_upstream_commit "$upstream") || return 1
  when=$(git -C "$top" log -1 --format=%ct "$commit")
  below=$(package_committed_field Timestamp)
  [ "$when" -gt "$below" ] || when=$((below + 1))
  printf 'velkd (%s) %s; urgency=medium\n\n' "$version" "$(package_committed_field Distribution)"
  printf '  * Snapshot of upstream commit\n    %s, not a release.\n\n' "$commit"
  printf ' -- %s  %s\n\n' "$(package_committed_field Maintainer)" "$(LC_ALL=C date -u -R -d "@$when")"
}

# package_source DIR: the upstream tarball in DIR, unpacked there with
# HEAD's debian/ in it; sets package_version, package_upstream and
# package_tree.
package_source() {
  local dir=$1 orig
  package_uncommitted || return 1
  package_version=$(package_build_version)
  package_upstream=${package_version%-*}
  orig=$("$top/scripts/package-orig.sh" "$dir" "$package_upstream") || return 1
  tar -xzf "$orig" -C "$dir"
  package_tree=$dir/velkd-$package_upstream
  git -C "$top" archive --format=tar HEAD debian | tar -x -C "$package_tree"
  if [ "$package_version" != "$(package_committed_version)" ]; then
    echo "$package_name: HEAD's upstream files are not those of the release that debian/changelog names:" \
      "building the snapshot $package_version" >&2
    { package_snapshot_entry "$package_version" && cat "$package_tree/debian/changelog"; } \
      >"$package_tree/debian/changelog.new" || return 1
    mv "$package_tree/debian/changelog.new" "$package_tree/debian/changelog"
  fi
}
