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
metainfo=$scratch/root/usr/share/metainfo/lilypads.metainfo.xml
entry=$scratch/root/usr/share/applications/lilypads.desktop
[ -f "$metainfo" ] || fail "no /usr/share/metainfo/lilypads.metainfo.xml"
[ -f "$entry" ] || fail "no /usr/share/applications/lilypads.desktop"

appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
# The tree as a software centre reads it: the entry that the metadata launches must be there.
# The file keeps the name lilypads.metainfo.xml while its id is the reverse-domain form validate
# asks for, so that mismatch is the one remark allowed.
appstreamcli validate-tree --no-net "$scratch/root" >"$scratch/tree.txt" 2>&1 || true
grep -Eq 'metainfo-filename-cid-mismatch|Validation was successful' "$scratch/tree.txt" || {
  cat "$scratch/tree.txt" >&2
  fail "appstreamcli validate-tree gave no verdict"
}
if grep -E '^ +[EWI]: ' "$scratch/tree.txt" | grep -v ': metainfo-filename-cid-mismatch$' >&2; then
  cat "$scratch/tree.txt" >&2
  fail "appstreamcli validate-tree"
fi
said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $said"
[ -z "$said" ] || fail "desktop-file-validate: $said"

value() { xmllint --xpath "string($1)" "$metainfo"; }
[ "$(value '/component/@type')" = desktop-application ] || fail "not a desktop application"
[ "$(value '/component/launchable[@type="desktop-id"]')" = lilypads.desktop ] ||
  fail "the launchable is not lilypads.desktop"
for path in /component/id /component/name /component/summary /component/description/p \
  '/component/screenshots/screenshot[@type="default"]/image' \
  '/component/screenshots/screenshot[@type="default"]/caption' \
  '/component/content_rating[@type="oars-1.1"]/@type'; do
  [ -n "$(value "$path")" ] || fail "the metadata has no $path"
done
[ "$(value '/component/releases/release[1]/@version')" = "$version" ] ||
  fail "the metadata's latest release is not $version"
echo "lintian, appstreamcli and desktop-file-validate pass"
