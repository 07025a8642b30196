#!/usr/bin/env bash
# What makes the package the same bytes from any checkout at any time, as far as one build shows
# it: no file in it (nor its control files) names the directory the sources or the build were
# in, and every time it holds is the last commit's: its members', its entries', and those in the
# headers of the gzipped files it carries (gzip -n leaves them 0). The commit's time is the one
# SOURCE_DATE_EPOCH gives where it is set, as the build takes it.
# Usage: check_reproducible.sh PACKAGE_DIR BUILD_DIR VERSION SOURCE_DIR
source "$(dirname "$0")/common.sh"
build=$2 version=$3 source_dir=$4
require dpkg-deb ar tar gzip grep
deb=$(package_in "$1" "$version")
[ -f "$deb" ] || skip "no $deb: it was not built"

if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  commit_time=$SOURCE_DATE_EPOCH
elif command -v git >/dev/null 2>&1 && git -C "$source_dir" rev-parse HEAD >/dev/null 2>&1; then
  commit_time=$(git -C "$source_dir" log -1 --format=%ct)
else
  skip "$source_dir is not a git checkout: no commit to take the time from"
fi
built_time=$(sed -n 's/^LILYPADS_SOURCE_DATE_EPOCH:INTERNAL=//p' "$build/CMakeCache.txt")
[ "$built_time" = "$commit_time" ] ||
  fail "the build dates its files $built_time, the last commit is of $commit_time: build again"

# Every time as tar and ar print it in UTC, one a line, and the one expected.
export TZ=UTC
expected_tar=$(date -d "@$commit_time" '+%F %T')
expected_ar=$(date -d "@$commit_time" '+%b %-d %H:%M %Y')
ar tv "$deb" | awk '{ print $4, $5, $6, $7 }' | sort -u >"$scratch/ar-times.txt"
[ "$(cat "$scratch/ar-times.txt")" = "$expected_ar" ] ||
  fail "the package's members are not all of $expected_ar: $(tr '\n' ';' <"$scratch/ar-times.txt")"
for part in --ctrl-tarfile --fsys-tarfile; do
  dpkg-deb "$part" "$deb" | tar -tv --full-time | awk '{ print $4, $5 }' | sort -u \
    >"$scratch/tar-times.txt"
  [ "$(cat "$scratch/tar-times.txt")" = "$expected_tar" ] ||
    fail "$part's entries are not all of $expected_tar: $(tr '\n' ';' <"$scratch/tar-times.txt")"
done
# A gzip header's time is bytes 4 to 7, little-endian.
gzip_time() { head -c 8 "$1" | od -An -tu4 -j4 | tr -d ' '; }
ar p "$deb" control.tar.gz >"$scratch/control.tar.gz"
mkdir "$scratch/data"
dpkg-deb -x "$deb" "$scratch/data"
while read -r file; do
  time=$(gzip_time "$file")
  [ "$time" = 0 ] || [ "$time" = "$commit_time" ] || fail "${file#"$scratch"} is dated $time"
done < <(find "$scratch/control.tar.gz" "$scratch/data" -name '*.gz' -type f)

# The directories by every name they have here.
dpkg-deb -e "$deb" "$scratch/control"
for directory in "$source_dir" "$build"; do
  for name in "$directory" "$(realpath "$directory")"; do
    if grep -rlaF -- "$name" "$scratch/data" "$scratch/control" >"$scratch/named.txt"; then
      fail "these files name $name: $(sed "s#^$scratch/##" "$scratch/named.txt" | tr '\n' ' ')"
    fi
  done
done
echo "no build directory in the package, and every time in it $expected_tar (the last commit's)"
