#!/usr/bin/env bash
# Checks that the newest entry of debian/changelog is of the project's
# version: nota is a native package, so the package's version is the
# project's, with no Debian revision.
#
# Usage: changelog_version_test.sh CHANGELOG VERSION
# Exit status: 0 when the check passed, 1 when it failed, 2 on bad usage.
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 2 ]]; then
  echo "usage: $0 CHANGELOG VERSION" >&2
  exit 2
fi

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

version=$(sed -n '1s/^nota (\([^)]*\)) .*/\1/p' "$1")
expect_eq "the version of debian/changelog's newest entry" "$version" "$2"
report "debian/changelog's newest entry is nota $2"
finish
