#!/usr/bin/env bash
# The package's contents: exactly the install tree (as `cmake --install` puts it under /usr) and
# the files only a Debian package has, its changelog and lintian's overrides; every file but the
# stripped binaries the same bytes as installed; Debian's control files with sums that match; its
# name, version and architecture; and dependencies that are the packages of the libraries the
# binaries link, found here from the binaries themselves: the programs' as Depends, those only the
# video module links as Recommends, and never a -dev package.
# Usage: check_contents.sh PACKAGE_DIR BUILD_DIR VERSION
source "$(dirname "$0")/common.sh"
build=$2 version=$3
require cmake dpkg dpkg-deb readelf ldd gzip
deb=$(package_in "$1" "$version")
[ -f "$deb" ] || skip "no $deb: it was not built"

# Each entry as its type (d, f or l) and path.
dpkg-deb --fsys-tarfile "$deb" | tar -tv \
  | awk '{ type = substr($1, 1, 1); if (type == "-") type = "f";
           path = $6; sub(/^\.\//, "", path); sub(/\/$/, "", path);
           if (path != "" && path != ".") print type, path }' | sort >"$scratch/package.txt"
DESTDIR="$scratch/tree" cmake --install "$build" --prefix /usr >/dev/null
{
  (cd "$scratch/tree" && find . -mindepth 1 -printf '%y %P\n')
  printf '%s\n' "f usr/share/doc/lilypads/changelog.Debian.gz" "d usr/share/lintian" \
    "d usr/share/lintian/overrides" "f usr/share/lintian/overrides/lilypads"
} | sort >"$scratch/expected.txt"
if ! diff -u "$scratch/expected.txt" "$scratch/package.txt" >"$scratch/diff.txt"; then
  cat "$scratch/diff.txt" >&2
  fail "the package's files (+) are not the install tree's and the Debian files (-)"
fi

mkdir "$scratch/data"
dpkg-deb -x "$deb" "$scratch/data"
# The binaries are stripped; everything else is as installed.
while read -r path; do
  if [ "$(head -c 4 "$scratch/tree/$path" | od -An -tx1 | tr -d ' ')" != 7f454c46 ]; then
    cmp "$scratch/tree/$path" "$scratch/data/$path" || fail "$path differs from the installed one"
  elif readelf -S "$scratch/data/$path" | grep -Eq '\.(symtab|debug_[a-z]+|comment) '; then
    fail "$path is not stripped"
  fi
done < <(cd "$scratch/tree" && find . -type f -printf '%P\n')

# The changelog: gzip -9n as Debian has it, its latest entry this version's first revision.
[ "$(head -c 10 "$scratch/data/usr/share/doc/lilypads/changelog.Debian.gz" | od -An -tx1 |
  tr -d ' \n')" = 1f8b0800000000000203 ] || fail "changelog.Debian.gz is not gzipped as gzip -9n"
top=$(gzip -dc "$scratch/data/usr/share/doc/lilypads/changelog.Debian.gz" | head -n 1)
[[ "$top" == "lilypads ($version-1) "* ]] || fail "the changelog starts: $top"

controls=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's#^\./##' | grep -v '^$' | sort |
  tr '\n' ' ')
[ "$controls" = "control md5sums " ] || fail "control files: $controls"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./md5sums >"$scratch/md5sums"
(cd "$scratch/data" && md5sum --quiet -c "$scratch/md5sums") || fail "md5sums do not match"
files=$(cd "$scratch/data" && find . -type f | wc -l)
[ "$(wc -l <"$scratch/md5sums")" -eq "$files" ] || fail "md5sums does not list all $files files"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lilypads ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version), not $version-1"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture: $(field Architecture)"

# The installed packages that hold the libraries a binary names in DT_NEEDED, one a line.
packages_linked_by() {
  local binary=$1 soname path owner
  for soname in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldd "$binary" | awk -v name="$soname" '$1 == name { print $3 }')
    [ -n "$path" ] || fail "ldd does not find $soname for $binary"
    # The library's package, under whichever of the merged /lib and /usr/lib it recorded.
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "${path#/usr}" 2>/dev/null ||
      dpkg -S "/usr$path" 2>/dev/null) || fail "no package holds $path"
    echo "${owner%%:*}"
  done
}
names_in() { tr ',' '\n' | sed 's/(.*)//; s/ //g' | grep -v '^$' | sort -u || true; }

data=$scratch/data/usr
{
  packages_linked_by "$data/bin/lilypads-record"
  [ ! -e "$data/bin/lilypads" ] || packages_linked_by "$data/bin/lilypads"
} | sort -u >"$scratch/programs.txt"
packages_linked_by "$data/lib/lilypads/lilypads-video.so" | sort -u |
  comm -23 - "$scratch/programs.txt" >"$scratch/module.txt"
field Depends | names_in >"$scratch/depends.txt"
field Recommends | names_in >"$scratch/recommends.txt"
diff -u "$scratch/programs.txt" "$scratch/depends.txt" ||
  fail "Depends (+) is not the packages of the programs' libraries (-)"
diff -u "$scratch/module.txt" "$scratch/recommends.txt" ||
  fail "Recommends (+) is not the packages of the libraries only the video module links (-)"
grep -q '^libavcodec' "$scratch/recommends.txt" || fail "libavcodec is not recommended"
! grep -- '-dev$' "$scratch/depends.txt" "$scratch/recommends.txt" || fail "a -dev package"
echo "Depends: $(field Depends)"
echo "Recommends: $(field Recommends)"
