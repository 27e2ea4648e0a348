#!/usr/bin/env bash
# The example batch file examples/poll.bat under wine, where the ZIP puts
# it: examples\poll.bat beside a nota.exe that holds settings. Through
# `wine cmd /c`, each of NOTA's endings a poll can meet (written, a refused
# address, a netmail folder that can't be entered, a program without
# settings) gives its own line and the batch file's exit status, which is
# NOTA's: IF ERRORLEVEL tests the statuses from the highest down.
#
# Usage: batch_test.sh PROGRAM_DIR TRAILER_TOOL BATCH_FILE
#   PROGRAM_DIR   the Windows build tree holding nota.exe
#   TRAILER_TOOL  the build machine's nota_trailer
#   BATCH_FILE    examples/poll.bat
# WINEPREFIX names a prefix made ready with `wineboot -i`; without it the
# test makes one of its own. Exit status: 0 when every check passed, 1 when
# one failed, 2 on bad usage, 77 when wine is missing (under CI, 1).
set -euo pipefail
export LC_ALL=C WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [[ $# -ne 3 ]]; then
  echo "usage: $0 PROGRAM_DIR TRAILER_TOOL BATCH_FILE" >&2
  exit 2
fi
program_dir=$1 trailer_tool=$2 batch=$3
# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "$0")/../lib.sh"
finished=$program_dir/nota.exe
need wine wineboot wineserver

work=$(mktemp -d -t nota-batch.XXXXXX)
cleanup() {
  [[ -z ${own_prefix:-} ]] || WINEPREFIX=$own_prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
wine_prefix "$work"

if [[ $(head -c 2000 "$batch" | tr -cd '\r' | wc -c) -ne $(head -c 2000 "$batch" | tr -cd '\n' | wc -c) ]]; then
  problem "poll.bat's lines do not all end in CR LF"
fi
report "poll.bat's lines end in CR LF, as cmd.exe reads batch files"

# The ZIP's layout: nota.exe, and examples\poll.bat beside it.
mkdir -p "$work/zip/examples" "$work/net" "$work/cwd" "$work/bad"
cp "$batch" "$work/zip/examples/poll.bat"
program_copy "$work/zip/nota.exe" "$(winpath "$work/net")" "" 2:5020/100 ||
  abort "a nota.exe for the batch file"
program_copy "$work/missing.exe" "$(winpath "$work/no-such-folder")" "" 2:5020/100 ||
  abort "a nota.exe whose netmail folder is missing"
# A program without its settings: the trailer cut off.
head -c -"$trailer_size" "$work/zip/nota.exe" >"$work/bad/nota.exe"

# poll NOTA ADDRESS...: runs the batch file, with NOTA set when not empty;
# sets out (CR LF turned into LF) and rc.
poll() {
  local nota=$1
  shift
  rc=0
  (cd "$work/cwd" && env ${nota:+NOTA="$nota"} wine cmd /c "$(winpath "$work/zip/examples/poll.bat")" \
    "$@" </dev/null >"$work/out" 2>/dev/null) || rc=$?
  out=$(tr -d '\r' <"$work/out")
}

missing=$(winpath "$work/no-such-folder")
bad=$(winpath "$work/bad/nota.exe")
cases=(
  # NOTA|address|status|output
  "|2:5020/200|0|Done.
Poll for 2:5020/200 written."
  "|2:x|3|ERROR: incorrect fido address 2:x!
No poll: 2:x is not a FidoNet address (status 3)."
  "$(winpath "$work/missing.exe")|2:5020/200|4|ERROR: Can't change to $missing!
No poll for 2:5020/200: the netmail folder can't be used (status 4)."
  "$bad|2:5020/200|5|Bad $bad!
No poll for 2:5020/200: NOTA can't read its settings or couldn't write the message (status 5)."
  "||2|usage: poll.bat ADDRESS"
)
for row in "${cases[@]}"; do
  IFS='|' read -r nota address status _ <<<"$row"
  want=${row#*|*|*|}
  if [[ -n $address ]]; then poll "$nota" "$address"; else poll "$nota"; fi
  expect_eq "poll.bat $address (NOTA=$nota): output" "$out" "$want"
  expect_eq "poll.bat $address (NOTA=$nota): status" "$rc" "$status"
done
expect_eq "messages written" "$(ls "$work/net" | paste -sd ' ' -)" "2.msg"
report "poll.bat says what each of NOTA's exit statuses means and ends with it"
finish
