# What the package tests share: a temporary directory removed on exit, a skip where a tool is
# missing, failing with a reason, and the package's file name.
set -euo pipefail

# CTest counts this status as skipped (SKIP_RETURN_CODE).
skip_status=77

skip() {
  echo "skipped: $*" >&2
  exit "$skip_status"
}

require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
  done
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The package in DIR under Debian's name for VERSION on this machine's architecture.
package_in() {
  local dir=$1 version=$2
  echo "$dir/lilypads_${version}-1_$(dpkg --print-architecture).deb"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lilypads-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
