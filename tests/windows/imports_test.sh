#!/usr/bin/env bash
# The oldest Windows the programs run on, from what they import: each
# function in a program's import table must be in windows_functions.txt,
# which names the first Windows that has it, and the newest Windows among
# those and among the argument values that the files of
# src/platform/windows/ pass and an older Windows refuses must be the one
# the README and doc/windows.md name ("Windows 7 and later"). So a new import, or one that an older Windows
# lacks, fails here until the list and both pages say what it means; one
# the list marks "never" (the 32-bit time functions, which end in 2038)
# fails always.
#
# Usage: imports_test.sh OBJDUMP OLDEST SOURCE_DIR PROGRAM...
#   OBJDUMP     the build's objdump (it reads the import tables)
#   OLDEST      the oldest Windows claimed: 2000, XP, Vista, 7, 8, 8.1, 10
#   SOURCE_DIR  the source tree: README.md, doc/windows.md, the files of
#               src/platform/windows/
#   PROGRAM     nota.exe, nota-dos.exe, nota-settings.exe of the build
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 4 ]]; then
  echo "usage: $0 OBJDUMP OLDEST SOURCE_DIR PROGRAM..." >&2
  exit 2
fi
objdump=$1 oldest=$2 source_dir=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../lib.sh
source "$here/../lib.sh"
list=$here/windows_functions.txt
# The Windows layer's sources, every file of its folder.
platform_sources=("$source_dir"/src/platform/windows/*.cc
                  "$source_dir"/src/platform/windows/*.h)
for file in "${platform_sources[@]}"; do
  [[ -f $file ]] || { echo "no sources of the Windows layer in $source_dir" >&2; exit 2; }
done

versions=(2000 XP Vista 7 8 8.1 10 11)
# rank VERSION: its place in that order, or nothing for an unknown one.
rank() {
  local i
  for i in "${!versions[@]}"; do
    [[ ${versions[i]} == "$1" ]] && { echo "$i"; return; }
  done
  return 0
}
[[ -n $(rank "$oldest") ]] || { echo "unknown Windows version '$oldest'" >&2; exit 2; }

# "DLL FUNCTION VERSION" and "value NAME VERSION" lines, DLL names in upper case.
known=$(awk '!/^#/ && NF == 3 { print toupper($1), $2, $3 }' "$list")

# The values the Windows layer passes that need a newer Windows than the
# function they go to.
values_needed() {
  local name version
  while read -r name version; do
    if grep -qw -- "$name" "${platform_sources[@]}"; then echo "$name $version"; fi
  done < <(awk '$1 == "VALUE" { print $2, $3 }' <<<"$known")
}

# imports PROGRAM: "DLL FUNCTION" for each entry of its import table, an
# import by ordinal as "DLL #ORDINAL".
imports() {
  "$objdump" -p "$1" | awk '
    /^\tDLL Name: / { dll = toupper($3); next }
    /^$/ { dll = "" }
    dll != "" && /^\t[0-9a-f]+\t/ { print dll, (NF >= 3 ? $3 : "#" $2) }'
}

# check_program PROGRAM: each import on the list; the newest Windows
# needed, with the values, is the oldest claimed.
check_program() {
  local program=$1 name table dll function version newest=0 newest_name=none r count=0
  name=$(basename "$program")
  table=$(imports "$program") || true
  if [[ -z $table ]]; then
    fail "$name: its import table is read" "$objdump -p listed no imports of $program"
    return
  fi
  while read -r dll function; do
    count=$((count + 1))
    version=$(awk -v d="$dll" -v f="$function" '$1 == d && $2 == f { print $3 }' <<<"$known")
    if [[ -z $version ]]; then
      problem "$dll $function is not in windows_functions.txt: enter it with the first Windows that has it"
      continue
    fi
    if [[ $version == never ]]; then
      problem "$dll $function must not be imported (windows_functions.txt says why)"
      continue
    fi
    r=$(rank "$version")
    [[ -n $r ]] || { problem "windows_functions.txt: unknown version '$version' of $function"; continue; }
    if (( r >= newest )); then newest=$r newest_name="$dll $function"; fi
  done <<<"$table"
  local imports_newest=${versions[newest]} value_name
  while read -r value_name version; do
    [[ -n $value_name ]] || continue
    r=$(rank "$version")
    if (( r >= newest )); then newest=$r newest_name="the value $value_name"; fi
  done < <(values_needed)
  if [[ ${versions[newest]} != "$oldest" ]]; then
    problem "the newest Windows needed is ${versions[newest]} ($newest_name), but the claim is Windows $oldest"
  fi
  report "$name: $count imports, each on the list, the newest needs Windows $imports_newest; with its argument values Windows ${versions[newest]} ($newest_name)"
}

for program in "$@"; do
  check_program "$program"
done

# The README and the Windows page say so.
for page in README.md doc/windows.md; do
  if grep -qF "Windows $oldest and later" "$source_dir/$page"; then
    ok "$page names Windows $oldest and later"
  else
    fail "$page names Windows $oldest and later" "$page does not say \"Windows $oldest and later\""
  fi
done

finish
