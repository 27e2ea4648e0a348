#!/usr/bin/env bash
# Checks that the programs of a Debian package of nota (each ELF file in
# /usr/bin, nota's among them) are hardened as debian/rules builds them: hardening-check reports yes for a position
# independent executable, the stack protector, fortified functions,
# read-only relocations and immediate binding; and the compiler was given
# -fstack-clash-protection, and on amd64 -fcf-protection, as the compile
# options that each of the programs' compilation units records in the
# debug information of the package's nota-dbgsym say.
#
# Debian 12's hardening-check can't confirm those two in the program
# itself: it looks for stack-clash probes only in x86 code (and the
# program's stack frames are too small to need one anyway), and the CET
# note is one the linker keeps only when every object has it, which the C
# library's start files (Scrt1.o, crti.o) lack. Its answers "unknown, no
# -fstack-clash-protection instructions found" and "no, not found!" are
# therefore taken, and only those.
#
# Usage: hardening_test.sh PACKAGE DBGSYM_PACKAGE
#   PACKAGE         a nota_<version>_<arch>.deb
#   DBGSYM_PACKAGE  the nota-dbgsym_<version>_<arch>.deb built with it
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage.
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 2 ]]; then
  echo "usage: $0 PACKAGE DBGSYM_PACKAGE" >&2
  exit 2
fi
package=$1 dbgsym=$2

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need hardening-check readelf dpkg-deb

work=$(mktemp -d "${TMPDIR:-/tmp}/nota-hardening.XXXXXX")
trap 'rm -rf "$work"' EXIT
arch=$(dpkg-deb --field "$package" Architecture)
dpkg-deb -x "$package" "$work/package"
dpkg-deb -x "$dbgsym" "$work/dbgsym"
name=${package##*/}

# hardening-check prints one " Name: answer" line a check, and fails when
# one says no (control flow integrity does on every architecture here).
programs=()
for file in "$work"/package/usr/bin/*; do
  if [[ -f $file && ! -L $file && $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]]; then
    programs+=("$file")
  fi
done
[[ " ${programs[*]} " == *" $work/package/usr/bin/nota "* ]] ||
  problem "no program usr/bin/nota among: ${programs[*]:-none}"
for program in "${programs[@]}"; do
  report=$(hardening-check "$program" 2>&1) || true
  answer() { sed -n "s/^ $1: //p" <<<"$report"; }
  for check in "Position Independent Executable" "Stack protected" \
      "Fortify Source functions" "Read-only relocations" "Immediate binding"; do
    [[ $(answer "$check") == yes* ]] || problem "${program##*/}: $check: $(answer "$check")"
  done
  case $(answer "Stack clash protection") in
    yes* | "unknown, no -fstack-clash-protection instructions found") ;;
    *) problem "${program##*/}: Stack clash protection: $(answer "Stack clash protection")" ;;
  esac
  case $(answer "Control flow integrity") in
    yes* | "no, not found!") ;;
    *) problem "${program##*/}: Control flow integrity: $(answer "Control flow integrity")" ;;
  esac
done
programs=("${programs[@]##*/}")
report "$name: hardening-check says yes for PIE, stack protector, fortify, relro and bindnow (${programs[*]})"

# The compile options of each compilation unit of the program's own code
# (those with the stack protector, which dpkg-buildflags gives). Where the
# package holds more than one program, dwz moves what they share, the
# producer strings among it, into a common file under .dwz/, which the
# units name only by offset: those strings are read from its (compressed)
# string table.
mapfile -t debug < <(find "$work/dbgsym/usr/lib/debug" -name '*.debug' -type f)
producers=
if [[ ${#debug[@]} -gt 0 ]]; then
  producers=$({
    readelf --debug-dump=info "${debug[@]}" 2>/dev/null |
      sed -n 's/.*DW_AT_producer.*: \(GNU .*\)$/\1/p'
    for file in "${debug[@]}"; do
      [[ $file != */.dwz/* ]] || readelf --decompress --string-dump=.debug_str "$file" 2>/dev/null |
        sed -n 's/^ *\[ *[0-9a-f]*\]  \(GNU .*\)$/\1/p'
    done
  } | grep -e '-fstack-protector-strong' | sort -u || true)
fi
wanted=(-fstack-clash-protection)
[[ $arch != amd64 ]] || wanted+=(-fcf-protection)
if [[ -z $producers ]]; then
  problem "no compilation unit of the program records its options in ${dbgsym##*/}"
fi
for option in "${wanted[@]}"; do
  lacking=$(grep -v -e " ${option}[ =]" -e " $option\$" <<<"$producers" || true)
  [[ -z $lacking ]] || problem "compiled without $option: $(head -n 1 <<<"$lacking")"
done
report "$name: its code was compiled with ${wanted[*]}"
finish
