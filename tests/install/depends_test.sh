#!/usr/bin/env bash
# Checks that a Debian package of nota depends on the C library version its
# program needs: the Depends field is exactly "libc6 (>= V)", where V is
# the highest GLIBC_x.y version among the versions of the program's
# dynamic symbols, as objdump lists them. A lower V lets dpkg install the
# package where the program can't start; a higher one, where it would run.
#
# Usage: depends_test.sh PACKAGE [OBJDUMP]
#   PACKAGE  a nota_<version>_<arch>.deb
#   OBJDUMP  the objdump that reads the package's architecture (default:
#            objdump)
# Exit status: 0 when the check passed, 1 when it failed, 2 on bad usage.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 PACKAGE [OBJDUMP]" >&2
  exit 2
fi
package=$1 objdump=${2:-objdump}

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/nota-depends.XXXXXX")
trap 'rm -rf "$work"' EXIT

name="${package##*/} depends on the C library version its nota needs"
depends=$(dpkg-deb --field "$package" Depends)
dpkg-deb -x "$package" "$work"
symbols=$("$objdump" -T "$work/usr/bin/nota")
needed=$(grep -o 'GLIBC_[0-9][0-9.]*' <<<"$symbols" | sed 's/^GLIBC_//' | sort -u -V | tail -n 1 || true)
if [[ -z $needed ]]; then
  fail "$name" "its nota has no symbol of a GLIBC_ version:" "$symbols"
elif [[ $depends != "libc6 (>= $needed)" ]]; then
  fail "$name" "Depends: $depends" "expected: libc6 (>= $needed)" \
    "its nota's symbols of GLIBC_$needed:" \
    "$(grep -F "GLIBC_$needed" <<<"$symbols" | awk '{ print $NF }' | tr '\n' ' ')"
else
  ok "$name: Depends: $depends"
fi
finish
