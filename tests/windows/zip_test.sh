#!/usr/bin/env bash
# The Windows ZIP: packs the build tree with cpack into a temporary
# directory and checks what it holds. Its programs are the build's finished
# nota.exe and nota-dos.exe byte for byte, without debug information and
# with their trailers (each prints its edition's usage text under wine),
# and nota-settings.exe, which shows the settings of the nota.exe beside
# it; its nota.html and nota-settings.html are the manuals for Windows,
# without what only Linux has; it holds the example batch file
# examples/poll.bat; its text files are README.txt, Windows' own, and
# LICENSE.txt, with CR LF line ends, and README.txt's examples call the
# programs in the folder the ZIP unpacks to.
#
# Usage: zip_test.sh BUILD_DIR OBJDUMP SOURCE_DIR
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad
# usage, 77 when wine is missing (under CI, 1).
set -euo pipefail
export LC_ALL=C WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [[ $# -ne 3 ]]; then
  echo "usage: $0 BUILD_DIR OBJDUMP SOURCE_DIR" >&2
  exit 2
fi
build=$1 objdump=$2 source_dir=$3
# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "$0")/../lib.sh"
need wine cpack

work=$(mktemp -d -t nota-zip.XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out") \
  >"$work/cpack.log" 2>&1 || abort "cpack -G ZIP" "$(cat "$work/cpack.log")"
zip=$(echo "$work"/out/nota-*.zip)
[[ -f $zip ]] || abort "cpack -G ZIP" "no ZIP in $(ls "$work/out")"
(cd "$work" && mkdir unpacked && cd unpacked && cmake -E tar xf "$zip") ||
  abort "unpacking ${zip##*/}" "cmake -E tar failed"
top=$(ls "$work/unpacked")
u=$work/unpacked/$top
expect_eq "the ZIP's folder" "$top" "$(basename "$zip" .zip)"

zip_programs() {
  for exe in nota.exe nota-dos.exe nota-settings.exe; do
    cmp -s "$u/$exe" "$build/$exe" || problem "$exe differs from the build's: $(cmp "$u/$exe" "$build/$exe" 2>&1)"
    sections=$("$objdump" -h "$u/$exe" 2>&1) || problem "$objdump -h $exe: $sections"
    if grep -q '\.debug' <<<"$sections"; then
      problem "$exe carries debug sections: $(grep -o '\.debug_[a-z_]*' <<<"$sections" | paste -sd ' ' -)"
    fi
  done
  # Without arguments the programs show their usage text and end with 7.
  usage=$(cd "$u" && wine ./nota.exe </dev/null 2>/dev/null | tr -d '\r') || true
  expect_eq "nota.exe's first line" "$(head -1 <<<"$usage")" "Usage:"
  usage=$(cd "$u" && wine ./nota-dos.exe </dev/null 2>/dev/null | tr -d '\r') || true
  expect_eq "nota-dos.exe's line 5" "$(sed -n 5p <<<"$usage")" "NOTA /SETUP  to setup"
  shown=$(cd "$u" && wine ./nota-settings.exe </dev/null 2>/dev/null | tr -d '\r') || true
  expect_eq "nota-settings.exe's first line" "$(head -1 <<<"$shown")" \
    "netmail=$(tail -c 170 "$build/nota.exe" | head -c 82 | tail -c 80 | tr -d '\0')"
}
check "the ZIP's programs are the build's finished ones, without debug information, with their trailers" zip_programs

zip_manual() {
  page=$u/nota.html
  [[ -f $page ]] || problem "no nota.html in the ZIP"
  text=$(sed 's/<[^>]*>//g' "$page" 2>/dev/null) || true
  for wanted in 'C:\FIDO\MSGBASE\NETMAIL' nota-dos.exe '.nota-dos.exe.old' 'upper case' '@echo off'; do
    grep -q -F -e "$wanted" <<<"$text" || problem "nota.html lacks $(show "$wanted")"
  done
  for unwanted in /var/spool/ftn dpkg /proc/self/exe 'nothing is turned into upper case' \
      cron systemd /etc/ logger syslog; do
    if grep -q -i -F -e "$unwanted" <<<"$text"; then problem "nota.html has the Linux text $(show "$unwanted")"; fi
  done
}
check "nota.html is the manual for Windows, without cron, systemd, /etc or logger" zip_manual

# The example batch file, as it is in the source tree (CR LF and all),
# in the examples folder beside nota.exe.
zip_example() {
  cmp -s "$u/examples/poll.bat" "$source_dir/examples/poll.bat" ||
    problem "examples/poll.bat: $(cmp "$u/examples/poll.bat" "$source_dir/examples/poll.bat" 2>&1)"
}
check "the ZIP holds examples/poll.bat" zip_example

zip_settings_manual() {
  page=$u/nota-settings.html
  [[ -f $page ]] || problem "no nota-settings.html in the ZIP"
  text=$(sed 's/<[^>]*>//g' "$page" 2>/dev/null) || true
  grep -q -F -e 'nota.exe' <<<"$text" || problem "nota-settings.html lacks nota.exe"
  if grep -q -F -e '/var/spool/ftn' <<<"$text"; then problem "nota-settings.html has the Linux text /var/spool/ftn"; fi
}
check "nota-settings.html is nota-settings' manual for Windows" zip_settings_manual

# The text files: README.txt and LICENSE.txt with CR LF line ends (no bare
# line feed, none missing), the licence's text; no README.md, no LICENSE
# without an extension.
zip_text_files() {
  for file in README.md LICENSE; do
    [[ ! -e $u/$file ]] || problem "the ZIP holds $file"
  done
  for file in README.txt LICENSE.txt; do
    if [[ ! -f $u/$file ]]; then
      problem "no $file in the ZIP"
    elif grep -q -e $'[^\r]$' -e '^$' "$u/$file" ||
         [[ $(tail -c 2 "$u/$file" | od -An -c | tr -d ' ') != '\r\n' ]]; then
      problem "$file has a line that doesn't end in CR LF"
    fi
  done
  if [[ -f $source_dir/LICENSE ]] && ! cmp -s <(tr -d '\r' <"$u/LICENSE.txt") "$source_dir/LICENSE"; then
    problem "LICENSE.txt is not the licence's text"
  fi
}
check "README.txt and LICENSE.txt with CR LF line ends, no README.md" zip_text_files

# README.txt unpacks the ZIP into a folder and calls the programs in the
# folder the ZIP makes there; it says how to upgrade, poll from a batch
# file and from the Task Scheduler, and what each ERRORLEVEL means.
zip_readme() {
  readme=$(tr -d '\r' <"$u/README.txt" 2>/dev/null) || true
  for wanted in "\\$top\\nota.exe" "\\$top\\examples\\poll.bat" "nota-dos /setup" \
      "nota-settings --set-from C:\\FIDO\\$top\\nota.exe" "schtasks /create" \
      "if errorlevel 1" "ERRORLEVEL 9009"; do
    grep -q -F -e "$wanted" <<<"$readme" || problem "README.txt lacks $(show "$wanted")"
  done
  for status in 0 1 2 3 4 5 6; do
    grep -q -E "^  $status  " <<<"$readme" || problem "README.txt's ERRORLEVELs lack $status"
  done
  for unwanted in /usr/ /etc/ cron systemd apt-get dpkg; do
    if grep -q -F -e "$unwanted" <<<"$readme"; then problem "README.txt has the Linux text $(show "$unwanted")"; fi
  done
}
check "README.txt calls the programs in the ZIP's folder $top, upgrades, polls, lists the ERRORLEVELs" zip_readme
finish
