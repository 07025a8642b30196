#!/usr/bin/env bash
# The fixture of the package tests: makes the Debian package from the build with CPack, as
# scripts/package does, into a fresh directory, and checks it is there under Debian's file name
# and alone.
# Usage: build_package.sh PACKAGE_DIR BUILD_DIR VERSION
source "$(dirname "$0")/common.sh"
output=$1 build=$2 version=$3
require cpack dpkg dpkg-deb dpkg-shlibdeps
rm -rf "$output"
cpack --config "$build/CPackConfig.cmake" -B "$output" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
}
cat "$scratch/cpack.log"
rm -rf "$output/_CPack_Packages"
deb=$(package_in "$output" "$version")
[ -f "$deb" ] || fail "no $deb; the directory holds: $(ls "$output")"
[ "$(ls "$output")" = "$(basename "$deb")" ] || fail "more than the package: $(ls "$output")"
echo "built $deb ($(stat -c %s "$deb") bytes)"
