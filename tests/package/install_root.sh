#!/usr/bin/env bash
# The package as a user meets it, in a scratch root this test makes: dpkg installs it there
# (against a status that holds the packages it depends on, as on this machine), the installed
# recorder answers --version and writes the same picture, sound and a short video as the build's
# recorder, loading the installed video module; the installed manual pages format; then dpkg
# purges it and nothing of it is left. Last, apt plans its installation on a machine with nothing
# installed, from this machine's package lists: the FFmpeg libraries come only as recommended.
# Usage: install_root.sh PACKAGE_DIR BUILD_DIR VERSION
source "$(dirname "$0")/common.sh"
build=$2 version=$3
require dpkg dpkg-deb dpkg-query man cmp realpath
deb=$(package_in "$1" "$version")
[ -f "$deb" ] || skip "no $deb: it was not built"
# dpkg installs as root; as anyone else, fakeroot lets it set the files' owner in the scratch root.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  require fakeroot
  as_root=(fakeroot)
fi
arch=$(dpkg --print-architecture)
build_recorder=$build/bin/lilypads-record
[ -x "$build_recorder" ] || fail "no recorder in $build/bin"

root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/var/log" "$scratch/out"
: >"$admin/status"
for name in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/[ |]//g'); do
  dpkg-query -s "$name" >>"$admin/status" || fail "$name, a dependency, is not installed here"
  echo >>"$admin/status"
  # Its list of files, empty here, under the name dpkg gives a package of several architectures.
  if [ "$(dpkg-query -W -f '${Multi-Arch}' "$name")" = same ]; then
    : >"$admin/info/$name:$arch.list"
  else
    : >"$admin/info/$name.list"
  fi
done
# Everything in the root but dpkg's own records, before the package came and after it went.
tree() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -path ./var/log -prune -o -print |
  sort); }
tree >"$scratch/before.txt"

dpkg_here() {
  "${as_root[@]}" dpkg --root="$root" --log="$root/var/log/dpkg.log" "$@"
}
dpkg_here --install "$deb" >"$scratch/install.txt" 2>&1 || {
  cat "$scratch/install.txt" >&2
  fail "dpkg --install into the scratch root"
}
cat "$scratch/install.txt"
! grep -i 'warning' "$scratch/install.txt" >&2 || fail "dpkg warned while installing"
[ "$(dpkg-query --root="$root" -W -f '${Status}' lilypads)" = "install ok installed" ] ||
  fail "lilypads is not installed in the scratch root"
said=$(dpkg_here --verify lilypads 2>&1) || fail "dpkg --verify: $said"
[ -z "$said" ] || fail "dpkg --verify: $said"

recorder=$root/usr/bin/lilypads-record
# The name and version, then the copyright and the licence.
notice="Copyright (c) 2026-2027 the lilypads authors
This is free software under the MIT License; there is NO WARRANTY."
[ "$("$recorder" --version)" = "lilypads-record $version
$notice" ] || fail "installed --version"
if [ -x "$root/usr/bin/lilypads" ]; then
  [ "$("$root/usr/bin/lilypads" --version)" = "lilypads $version
$notice" ] || fail "installed lilypads --version"
fi
# The installed recorder and the build's write the same bytes.
same_output() {
  local name=$1
  shift
  "$recorder" "$@" "$scratch/out/installed-$name" || fail "installed lilypads-record $*"
  "$build_recorder" "$@" "$scratch/out/built-$name" || fail "built lilypads-record $*"
  cmp "$scratch/out/installed-$name" "$scratch/out/built-$name" ||
    fail "the installed recorder's $name differs from the build's"
}
same_output scene.png --at 5 --png
same_output song.wav --wav
same_output small.mp4 --size 320x240 --fps 1 --video
[ "$(head -c 12 "$scratch/out/installed-small.mp4" | tail -c 8)" = ftypisom ] ||
  fail "small.mp4 is not an MP4 file"
# The video module the installed recorder loads is the installed one.
LD_DEBUG=files "$recorder" --size 320x240 --fps 1 --video "$scratch/out/again.mp4" \
  2>"$scratch/ld.txt" >/dev/null || fail "installed --video under LD_DEBUG"
loaded=$(sed -n 's/.*file=\(.*lilypads-video\.so\) .*dynamically loaded by.*/\1/p' \
  "$scratch/ld.txt" | head -n 1)
[ -n "$loaded" ] || fail "the installed recorder loaded no video module"
[ "$(realpath "$loaded")" = "$(realpath "$root/usr/lib/lilypads/lilypads-video.so")" ] ||
  fail "the installed recorder loaded $loaded"

# The manual pages as man shows them, with groff's warnings on.
for page in man1/lilypads-record.1.gz:"lilypads-record - write the lilypads show" \
  man6/lilypads.6.gz:"lilypads - a short self-running song show"; do
  file=${page%%:*} name_line=${page#*:}
  [ -f "$root/usr/share/man/$file" ] || fail "no manual page $file"
  HOME=$scratch LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=80 man --warnings -l \
    "$root/usr/share/man/$file" >"$scratch/page.txt" 2>"$scratch/page.err" ||
    fail "man -l $file: $(cat "$scratch/page.err")"
  [ ! -s "$scratch/page.err" ] || fail "man -l $file warns: $(cat "$scratch/page.err")"
  # grep reads all of it: with -q it would stop at the match, and under pipefail the SIGPIPE
  # that tr may get writing the rest would fail the page.
  tr -s ' ' <"$scratch/page.txt" | grep -F -- "$name_line" >/dev/null ||
    fail "man -l $file: no NAME line"
done

dpkg_here --purge lilypads >"$scratch/purge.txt" 2>&1 || {
  cat "$scratch/purge.txt" >&2
  fail "dpkg --purge"
}
cat "$scratch/purge.txt"
status=$(dpkg-query --root="$root" -W -f '${Status}' lilypads 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] ||
  fail "after the purge lilypads is still: $status"
tree >"$scratch/after.txt"
diff -u "$scratch/before.txt" "$scratch/after.txt" >&2 ||
  fail "the purge left (+) or took (-) these"
! ls "$admin/info" | grep '^lilypads\.' >&2 || fail "dpkg's records of lilypads are left"
echo "installed, ran and purged in a scratch root"

# apt's plan on an empty machine, from the package lists apt-get update fetched; without
# locking, with no cache written, and with the log of its plan (which apt writes even when it only
# simulates) kept in the scratch directory instead of the machine's /var/log/apt.
if ! compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  echo "no package lists on this machine (apt-get update): apt's plan is not checked"
  exit 0
fi
require apt-get
: >"$scratch/empty-status"
mkdir "$scratch/apt-log"
plan() {
  apt-get -s -o Debug::NoLocking=1 -o Dir::State::status="$scratch/empty-status" \
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o Dir::Log="$scratch/apt-log" \
    "$@" install "$deb" \
    >"$scratch/plan.txt" 2>&1 || {
    cat "$scratch/plan.txt" >&2
    fail "apt-get -s $* install: it cannot install"
  }
  sed -n 's/^Inst \([^ :]*\).*/\1/p' "$scratch/plan.txt" | sort
}
plan --no-install-recommends >"$scratch/bare.txt"
plan >"$scratch/full.txt"
grep -qx lilypads "$scratch/bare.txt" || fail "apt's plan does not install lilypads"
# What only --video needs stays out unless recommendations are installed.
! grep -E '^libav(codec|format)[0-9]+$' "$scratch/bare.txt" >&2 ||
  fail "FFmpeg's libraries are installed without the recommendations"
! grep -- '-dev$' "$scratch/full.txt" >&2 || fail "apt would install -dev packages"
for name in $(dpkg-deb -f "$deb" Recommends | tr ',' '\n' | sed 's/(.*)//; s/[ |]//g'); do
  ! grep -qx "$name" "$scratch/bare.txt" || fail "$name is needed without the recommendations"
  grep -qx "$name" "$scratch/full.txt" || fail "$name is not installed as recommended"
done
echo "apt installs it on an empty machine with $(wc -l <"$scratch/bare.txt") packages," \
  "$(wc -l <"$scratch/full.txt") with the recommended ones"
