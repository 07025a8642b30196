#!/usr/bin/env bash
# The package as Debian's own checkers see it: lintian with no error and no warning (the
# overrides it ships each give their reason), the AppStream metadata and the desktop entry in it
# valid, and the metadata what a software centre lists: the id, name, summary, description,
# screenshot, content rating, and a launchable desktop entry that the package holds.
# Usage: check_lint.sh PACKAGE_DIR BUILD_DIR VERSION
source "$(dirname "$0")/common.sh"
version=$3
require dpkg-deb lintian appstreamcli desktop-file-validate xmllint
deb=$(package_in "$1" "$version")
[ -f "$deb" ] || skip "no $deb: it was not built"

# lintian's own status fails on errors and warnings; its report shows any other tag too.
status=0
lintian --fail-on error,warning --info "$deb" >"$scratch/lintian.txt" 2>"$scratch/lintian.err" ||
  status=$?
cat "$scratch/lintian.txt"
grep -v '^running with root privileges is not recommended!$' "$scratch/lintian.err" >&2 || true
[ "$status" -eq 0 ] || fail "lintian: status $status"
! grep -E '^[EW]: ' "$scratch/lintian.txt" >/dev/null || fail "lintian reports errors or warnings"

mkdir "$scratch/root"
dpkg-deb -x "$deb" "$scratch/root"
metainfos=("$scratch"/root/usr/share/metainfo/*)
[ ${#metainfos[@]} -eq 1 ] && [ -f "${metainfos[0]}" ] ||
  fail "not one file in /usr/share/metainfo: ${metainfos[*]}"
metainfo=${metainfos[0]}
entry=$scratch/root/usr/share/applications/lilypads.desktop
[ -f "$entry" ] || fail "no /usr/share/applications/lilypads.desktop"
value() { xmllint --xpath "string($1)" "$metainfo"; }
[ "$(basename "$metainfo")" = "$(value /component/id).metainfo.xml" ] ||
  fail "$(basename "$metainfo") is not named after the id $(value /component/id)"

# AppStream's checks, on the file alone (pedantic) and on the tree as a software centre reads it
# (the entry that the metadata launches must be there): a verdict, and no remark but these. The
# developer element is AppStream 1.0's, which appstreamcli before 1.0 does not know yet. A build
# not told the web page's address names no homepage, which appstreamcli 1.0 warns of (and the
# package's lintian overrides accept); one that names it must pass without that remark.
allowed='unknown-tag developer'
[ -n "$(value '/component/url[@type="homepage"]')" ] || allowed+='|url-homepage-missing'
appstream_check() {
  "$@" >"$scratch/appstream.txt" 2>&1 || true
  grep -Eq 'Validation (was successful|failed)' "$scratch/appstream.txt" || {
    cat "$scratch/appstream.txt" >&2
    fail "$* gave no verdict"
  }
  if grep -E '^ *[EWIP]: ' "$scratch/appstream.txt" | grep -Ev ": ($allowed)\$" >&2; then
    cat "$scratch/appstream.txt" >&2
    fail "$*"
  fi
}
appstream_check appstreamcli validate --no-net --pedantic "$metainfo"
appstream_check appstreamcli validate-tree --no-net "$scratch/root"
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $said"
[ -z "$said" ] || fail "desktop-file-validate: $said"

[ "$(value '/component/@type')" = desktop-application ] || fail "not a desktop application"
[ "$(value '/component/launchable[@type="desktop-id"]')" = lilypads.desktop ] ||
  fail "the launchable is not lilypads.desktop"
for path in /component/id /component/name /component/summary /component/description/p \
  /component/developer/name \
  '/component/screenshots/screenshot[@type="default"]/image' \
  '/component/screenshots/screenshot[@type="default"]/caption' \
  '/component/content_rating[@type="oars-1.1"]/@type'; do
  [ -n "$(value "$path")" ] || fail "the metadata has no $path"
done
[ "$(value '/component/releases/release[1]/@version')" = "$version" ] ||
  fail "the metadata's latest release is not $version"
echo "lintian, appstreamcli and desktop-file-validate pass"
