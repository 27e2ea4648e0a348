#!/usr/bin/env bash
# End to end on Windows: nota.exe, nota-dos.exe and nota-settings.exe of a
# Windows build, run under wine from the Linux side, in temporary
# directories that wine shows on its drive Z:. The checks come in groups,
# each a function below that makes the folders and program copies it uses
# (CTest runs each group as a test of its own, windows_GROUP):
#   usage       the usage text, --version
#   message     a message byte for byte, local time, the DOS edition's
#               input, runs killed or waiting while they read the text
#   numbering   which names count, a taken name, the DOS edition's limit
#   serial      MSGID serials of runs at once, the serial's state
#   failures    a netmail directory that can't be entered, a full disk
#   semaphores  both editions' semaphores
#   setup       the setup dialog: answers, both twins, read-only and
#               hard-linked programs, spellings, a copy still running
#   settings    nota-settings.exe: show, --set, refusals, --set-from
#   network     \\server\share paths
#   killed      setup stopped by force and failed renames (strace on
#               wine's server)
#   codepages   the OEM code page under three locales
#   crashmail   crashmail at a Linux node tosses what the programs wrote
#
# Usage: windows_test.sh GROUP PROGRAM_DIR TRAILER_TOOL VERSION
#   GROUP         one of the groups above, or all
#   PROGRAM_DIR   the Windows build tree holding nota.exe, nota-dos.exe and
#                 nota-settings.exe
#   TRAILER_TOOL  the build machine's nota_trailer, which gives copies of
#                 the programs their settings
#   VERSION       the version the programs' --version shows
#
# WINEPREFIX names a prefix made ready with `wineboot -i` (the Windows
# stage of tests/run_all.sh makes one for all its tests); without it the
# test makes one of its own, which takes a few seconds. Exit status: 0 when
# every check passed, 1 when one failed, 2 on bad usage, 77 when wine or
# python3 is missing (CTest reports a skip; under CI, where they must be,
# that is 1). Checks that need root (a small tmpfs, strace on wine's
# server), strace or crashmail are skipped without them, but not under CI.
#
# Wine is not Windows. Where it behaves otherwise, the check says so here
# and doc/windows.md lists what was verified only against Microsoft's
# documentation.
set -euo pipefail
export LC_ALL=C TZ=UTC
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

groups=(usage message numbering serial failures semaphores setup settings network killed
        codepages crashmail)
if [[ $# -ne 4 || " all ${groups[*]} " != *" $1 "* ]]; then
  echo "usage: $0 all|$(printf '%s|' "${groups[@]}" | sed 's/|$//') PROGRAM_DIR TRAILER_TOOL VERSION" >&2
  exit 2
fi
group=$1
program_dir=$2
trailer_tool=$3
version=$4
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=SCRIPTDIR/../lib.sh
source "$here/../lib.sh"
finished=$program_dir/nota.exe

need wine wineboot wineserver python3
for f in "$program_dir/nota.exe" "$program_dir/nota-dos.exe" \
    "$program_dir/nota-settings.exe" "$trailer_tool"; do
  [[ -f $f ]] || abort "the programs to test" "no $f"
done

work=$(mktemp -d -t nota-win.XXXXXX)
mounted=()
helpers=()
servers=()
cleanup() {
  local pid m
  for pid in "${helpers[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
  for m in "${servers[@]}"; do rm -rf "$m"; done
  if [[ -n ${own_prefix:-} ]]; then
    WINEPREFIX=$own_prefix wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

wine_prefix "$work"

# --- what the groups share -----------------------------------------------------

upper() { printf '%s' "${1^^}"; }

# Copies of the programs get their settings (Windows paths) from
# program_copy OUT NETMAIL SEMAPHORE ORIGIN [FROM], of lib.sh: copies of
# nota.exe or of FROM.

# run EXE DIR INPUT ARGS...: runs a program in DIR with INPUT on standard
# input, in the environment that wine_env adds; sets out (standard output)
# and rc.
wine_env=()
run() {
  local exe=$1 dir=$2 input=$3
  shift 3
  rc=0
  (cd "$dir" && printf '%s' "$input" | env "${wine_env[@]}" wine "$exe" "$@" >"$work/out" 2>"$work/err") || rc=$?
  out=$(cat "$work/out"; printf .)
  out=${out%.}
}

# The message time a file carries in its MSGID line.
serial_of() {
  { tr '\r' '\n' <"$1" | sed -n 's/^.MSGID: [^ ]* \([0-9A-F]\{8\}\)$/\1/p'; } 2>/dev/null || true
}

msg_names() { (cd "$1" && ls -A | grep -i '\.msg$' | sort -n | paste -sd ' ' -) || true; }

# The serial's state in a netmail directory. Removed before a run whose
# serial a check takes for its message time: the first run in a directory
# has it so; later ones in the same second count on.
state=.nota-serial

# The modification and access times of a file.
mtime() { stat -c %Y "$1"; }
atime() { stat -c %X "$1"; }

# tail_of FILE: its trailer, as hex.
tail_of() { tail -c "$trailer_size" "$1" | od -An -tx1 -v | tr -d ' \n'; }
# head_of FILE: a checksum of everything before its trailer.
head_of() { head -c $(($(stat -c %s "$1") - trailer_size)) "$1" | md5sum | cut -d' ' -f1; }
# new_tail FILE NETMAIL SEMAPHORE ZONE NET NODE POINT: the trailer a setup
# with these answers writes over FILE's, as hex, from the fault suites'
# model of it.
new_tail() {
  PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here/../faults python3 - "$@" <<'EOF'
import sys
import faultlib as fl
path, netmail, semaphore = sys.argv[1:4]
origin = [int(n) for n in sys.argv[4:8]]
print(fl.trailer_after_setup(fl.trailer_of(path), netmail, semaphore, origin).hex())
EOF
}

# lines LINE...: sets shown to the lines as the programs print them.
lines() { printf -v shown '%s\r\n' "$@"; }

# --- the usage text of both editions, --version -------------------------------

group_usage() {
  d=$work/usage
  mkdir -p "$d"
  cp "$program_dir/nota.exe" "$program_dir/nota-dos.exe" "$d/"
  usage_line() { printf '%s\r\n' "$@"; }
  run "$d/nota.exe" "$d" ""
  usage_os2=$(usage_line "Usage:" "NOTA <Attrib> <FromName> <ToName> <ToAddr> <Subj> < <text>" \
    "Example:" 'Nota PLK KESTRO "Mira Holst" 123/45 "Poll message" < nul' \
    "Use DOS stub for change setup" "Attributes:" "  P  - Private" "  C  - Crash" \
    "  A  - FileAttach" "  K  - Kill/Sent" "  H  - Hold" "  F  - FileRequest" \
    "  Q  - ReturnReceiptRequest" "  R  - ReturnReceiptResponse" "  D  - Direct" \
    "  T  - TruncateFileSent" "  E  - EraseFileSent" "  U  - FPU"; printf .)
  usage_os2=${usage_os2%.}
  expect_eq "nota.exe output" "$out" "$usage_os2"
  expect_eq "nota.exe status" "$rc" 0
  usage_dos=${usage_os2/Use DOS stub for change setup/NOTA /SETUP  to setup}
  # Asked for, the usage text ends well; given for a command line of one to
  # four arguments, with status 7: the command line is incomplete.
  run "$d/nota-dos.exe" "$d" "" --help
  expect_eq "nota-dos.exe --help output" "$out" "$usage_dos"
  expect_eq "nota-dos.exe --help status" "$rc" 0
  run "$d/nota-dos.exe" "$d" "" one two three four
  expect_eq "nota-dos.exe output" "$out" "$usage_dos"
  expect_eq "nota-dos.exe status" "$rc" 7
  run "$d/nota.exe" "$d" "" PC Sysop 2:5020/200 Poll
  expect_eq "nota.exe four arguments status" "$rc" 7
  cp "$program_dir/nota-settings.exe" "$d/"
  for exe in nota nota-dos nota-settings; do
    run "$d/$exe.exe" "$d" "" --version
    expect_eq "$exe.exe --version" "$out" "$exe $version"$'\r\n'
    expect_eq "$exe.exe --version status" "$rc" 0
  done
  # The edition goes by the base name in any case, without its extension.
  cp "$d/nota-dos.exe" "$d/NOTA-DOS.EXE.tmp" && mv "$d/NOTA-DOS.EXE.tmp" "$d/Nota-Dos.Exe"
  run "$d/Nota-Dos.Exe" "$d" ""
  expect_eq "Nota-Dos.Exe line 5" "$(sed -n 5p <<<"$out")" $'NOTA /SETUP  to setup\r'
  run "$d/nota.exe" "$d" "" /setup
  expect_eq "nota.exe /setup" "$out" "$usage_os2"
  expect_eq "nota.exe /setup status" "$rc" 7
  report "usage text of both editions, lines ending in CR LF; status 7 for an incomplete command line; --version"
}

# --- a message, byte for byte; runs killed or waiting while they read ---------

group_message() {
  d=$work/msg
  mkdir -p "$d/net" "$d/cwd"
  program_copy "$d/nota.exe" "$(winpath "$d/net")" "" 2:5020/100.3
  program_copy "$d/nota-dos.exe" "$(winpath "$d/net")" "" 2:5020/100.3
  text=$'Hello Bob,\r\nbytes \x80\xe4\xff pass.\n\nA line longer than one read of the copy: 0123456789 0123456789 0123456789 0123456789\nlast line without a line feed'
  printf '%s' "$text" >"$work/text"
  start=$(date +%s)
  run "$d/nota.exe" "$d/cwd" "$text" PKdu "Alice Sender" "Bob Receiver" 1:234/5.6 "Byte for byte"
  end=$(date +%s)
  expect_eq "output" "$out" $'Done.\r\n'
  expect_eq "status" "$rc" 0
  expect_eq "files in the netmail directory" "$(ls -A "$d/net" | paste -sd ' ' -)" ".nota-serial 2.msg"
  expect_eq "files in the current directory" "$(ls -A "$d/cwd")" ""
  serial=$(serial_of "$d/net/2.msg")
  expect_eq "the serial's state" "$(cat "$d/net/$state")" "$serial"
  attrs=$(cd "$d/net" && wine cmd /c attrib "$state" 2>/dev/null | tr -d '\r')
  [[ ${attrs%%Z:*} == *H* ]] || problem "$state should be hidden: $(show "$attrs")"
  if [[ -z $serial ]] || (($((16#$serial)) < start || $((16#$serial)) > end)); then
    problem "message time $(show "$serial") is not the time of the run ($start to $end)"
  else
    python3 "$here/expected_message.py" "Alice Sender" "Bob Receiver" "Byte for byte" PKdu \
      1:234/5.6 2:5020/100.3 "$serial" "$work/text" >"$work/expected"
    cmp -s "$d/net/2.msg" "$work/expected" ||
      problem "2.msg differs from the expected bytes: $(cmp "$d/net/2.msg" "$work/expected" 2>&1)"
  fi
  attrs=$(cd "$d/net" && wine cmd /c attrib 2.msg 2>/dev/null | tr -d '\r')
  [[ $attrs == "A "*"2.msg" && ${attrs%%Z:*} != *[HRS]* ]] ||
    problem "2.msg should have ordinary attributes: $(show "$attrs")"
  report "nota.exe writes a message byte for byte (header, INTL, MSGID, FMPT, TOPT, FLAGS, text), not hidden"

  # Local time comes from the C runtime, which honours TZ.
  rm -f "$d/net/$state"
  (cd "$d/cwd" && TZ=EST5 wine "$d/nota.exe" "" A B 2:5020/200 Zoned </dev/null >/dev/null 2>&1)
  serial=$(serial_of "$d/net/3.msg")
  expect_eq "date with TZ=EST5" "$(dd if="$d/net/3.msg" bs=1 skip=144 count=19 2>/dev/null)" \
    "$(date -u -d "@$((16#${serial:-0} - 5 * 3600))" '+%d %b %y  %H:%M:%S')"
  rm -f "$d/net/3.msg"
  report "the header's date is local time as TZ gives it"

  # Every byte of the text passes; a 0x1A ends the DOS edition's input.
  rm -f "$d/net/$state"
  run "$d/nota-dos.exe" "$d/cwd" $'first\r\nsecond\x1athird' "" A B 2:5020/200 ""
  expect_eq "status" "$rc" 0
  serial=$(serial_of "$d/net/3.msg")
  printf 'first\nsecond' >"$work/text"
  python3 "$here/expected_message.py" A B "" "" 2:5020/200.0 2:5020/100.3 "${serial:-0}" \
    "$work/text" >"$work/expected"
  cmp -s "$d/net/3.msg" "$work/expected" || problem "3.msg differs: $(cmp "$d/net/3.msg" "$work/expected" 2>&1)"
  report "nota-dos.exe: CR LF input and 0x1A as the DOS edition reads them"

  # A run ended by force while it reads the text leaves nothing behind: the
  # system removes the temporary file when the process goes.
  before=$(ls -A "$d/net" | paste -sd ' ' -)
  mkfifo "$work/text-fifo"
  (cd "$d/cwd" && exec wine "$d/nota.exe" "" A B 2:5020/200 Killed <"$work/text-fifo" \
    >/dev/null 2>&1) &
  pid=$!
  exec 3>"$work/text-fifo"
  printf 'the first line\n' >&3
  for _ in $(seq 1 200); do
    [[ -n $(ls -A "$d/net" | grep '^\.nota-.*\.tmp$') ]] && break
    sleep 0.05
  done
  expect_eq "a temporary file while the text is read" "$(ls -A "$d/net" | grep -c '^\.nota-.*\.tmp$')" 1
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  exec 3>&-
  for _ in $(seq 1 100); do
    [[ $(ls -A "$d/net" | paste -sd ' ' -) == "$before" ]] && break
    sleep 0.05
  done
  expect_eq "files after the kill" "$(ls -A "$d/net" | paste -sd ' ' -)" "$before"
  report "a run killed while it reads the text leaves no file"

  # A run waiting for its text writes nothing meanwhile, and its temporary
  # file keeps the time of its creation. Open without delete sharing, it
  # can't be removed by another run's cleanup, however old it looks.
  mkfifo "$work/wait-fifo"
  (cd "$d/cwd" && exec wine "$d/nota.exe" "" A B 2:5020/200 Waiting <"$work/wait-fifo" \
    >"$work/wait-out" 2>&1) &
  pid=$!
  exec 3>"$work/wait-fifo"
  printf 'first\n' >&3
  for _ in $(seq 1 200); do
    [[ -n $(ls -A "$d/net" | grep '^\.nota-.*\.tmp$') ]] && break
    sleep 0.05
  done
  touch -d '3 days ago' "$d/net"/.nota-*.tmp
  run "$d/nota-dos.exe" "$d/cwd" "" "" A B 2:5020/200 Cleaner
  expect_eq "the cleaning run" "$rc/$out" $'0/Done.\r\n'
  expect_eq "temporary files after it" "$(ls -A "$d/net" | grep -c '^\.nota-.*\.tmp$')" 1
  printf 'second\n' >&3
  exec 3>&-
  rc=0
  wait "$pid" || rc=$?
  expect_eq "the waiting run" "$rc/$(cat "$work/wait-out")" $'0/Done.\r'
  waited=$(grep -l Waiting "$d"/net/*.msg | head -1) || true
  expect_eq "its text" "$(tail -c 14 "${waited:-/dev/null}" | tr '\r\0' '\n#')" $'first\nsecond\n#'
  rm -f "$d"/net/*.msg
  report "a run waiting for its text keeps its temporary file through another run's cleanup, however old it looks"
}

# --- numbering ----------------------------------------------------------------

group_numbering() {
  d=$work/numbers
  mkdir -p "$d/net" "$d/cwd" "$d/net/80.msg"
  program_copy "$d/nota.exe" "$(winpath "$d/net")" "" 2:5020/100
  for n in 5 12.MSG 20 90 95 notes.msgx 700.msg.txt 600.tmp; do
    [[ $n == *.* ]] || n=$n.msg
    printf 'x' >"$d/net/$n"
  done
  # Read-only counts; hidden and system files don't. Wine keeps the
  # read-only attribute as the file's write bits. (Wine shows a symbolic link
  # as the file it points to, not as a reparse point, so links are left out
  # here.)
  chmod a-w "$d/net/20.msg"
  (cd "$d/net" && wine cmd /c "attrib +h 90.msg & attrib +s 95.msg" >/dev/null 2>&1)
  attrs=$(cd "$d/net" && wine cmd /c attrib 2>/dev/null | tr -d '\r')
  [[ $attrs == *"H"*"90.msg"* && $attrs == *"S"*"95.msg"* ]] ||
    problem "attrib did not set the attributes: $(show "$attrs")"
  # A temporary file that a killed run left goes once it is stale.
  printf 'x' >"$d/net/.nota-1-1-00000000.tmp"
  printf 'x' >"$d/net/.nota-1-2-00000000.tmp"
  touch -d '3 days ago' "$d/net/.nota-1-1-00000000.tmp"
  run "$d/nota.exe" "$d/cwd" "" "" A B 2:5020/200 S
  expect_eq "status" "$rc" 0
  expect_eq "new file" "$(ls "$d/net" | grep -c '^21\.msg$')" 1
  expect_eq "temporary files left" "$(cd "$d/net" && ls -A | grep '^\.nota-.*\.tmp$' | paste -sd ' ' -)" \
    ".nota-1-2-00000000.tmp"
  report "numbering: 12.MSG and a read-only 20.msg count; hidden, system, directories and 8.3 look-alikes don't; a stale temporary file goes"

  # The number taken by a file that doesn't count is not replaced: the next
  # one is used.
  printf 'hidden' >"$d/net/22.msg"
  (cd "$d/net" && wine cmd /c "attrib +h 22.msg" >/dev/null 2>&1)
  run "$d/nota.exe" "$d/cwd" "" "" A B 2:5020/200 S
  expect_eq "status" "$rc" 0
  expect_eq "22.msg" "$(cat "$d/net/22.msg")" hidden
  expect_eq "new file 23.msg" "$(ls "$d/net" | grep -c '^23\.msg$')" 1
  report "a taken name is never replaced: the hidden 22.msg stays, 23.msg is written"

  # The DOS edition stops at 32767.
  d=$work/limit
  mkdir -p "$d/net" "$d/cwd"
  program_copy "$d/nota.exe" "$(winpath "$d/net")" "" 2:5020/100
  cp "$d/nota.exe" "$d/nota-dos.exe"
  printf 'x' >"$d/net/32767.msg"
  run "$d/nota-dos.exe" "$d/cwd" "" "" A B 2:5020/200 S
  expect_eq "DOS output" "$out" $'ERROR: Can\'t create 32768.msg!\r\n'
  expect_eq "DOS status" "$rc" 4
  expect_eq "files" "$(msg_names "$d/net")" "32767.msg"
  run "$d/nota.exe" "$d/cwd" "" "" A B 2:5020/200 S
  expect_eq "OS/2 status" "$rc" 0
  expect_eq "files after the OS/2 edition" "$(msg_names "$d/net")" "32767.msg 32768.msg"
  report "the DOS edition stops at 32767, the OS/2 edition goes on"
}

# --- the MSGID serial ---------------------------------------------------------

group_serial() {
  # No two messages in one netmail directory share a serial: runs in the same
  # second count on from the highest, which the directory's state keeps.
  d=$work/serial
  mkdir -p "$d/net" "$d/cwd"
  for edition in nota nota-dos; do
    program_copy "$d/$edition.exe" "$(winpath "$d/net")" "" 2:5020/100
  done
  start=$(date +%s)
  pids=()
  for i in $(seq 1 40); do
    edition=nota
    ((i % 2)) || edition=nota-dos
    (cd "$d/cwd" && exec wine "$d/$edition.exe" "" A B 2:5020/200 "run $i" </dev/null \
      >"$work/serial-out.$i" 2>&1) &
    pids+=($!)
  done
  wait "${pids[@]}"
  end=$(date +%s)
  expect_eq "runs that ended with Done." "$(cat "$work"/serial-out.* | grep -c $'^Done.\r$')" 40
  serials=$(for f in "$d"/net/*.msg; do serial_of "$f"; done | sort)
  expect_eq "messages" "$(wc -l <<<"$serials")" 40
  expect_eq "serials used twice" "$(uniq -d <<<"$serials")" ""
  while read -r serial; do
    (($((16#$serial)) >= start && $((16#$serial)) < end + 40)) ||
      problem "serial $serial is neither the clock ($start to $end) nor counted on from it"
  done <<<"$serials"
  expect_eq "the state holds the highest" "$(cat "$d/net/$state")" "$(tail -n 1 <<<"$serials")"
  report "40 runs of both editions at once: 40 messages, each with a serial of its own"

  rm -f "$d"/net/*.msg
  printf 'FFFFFFF0\n' >"$d/net/$state"
  run "$d/nota.exe" "$d/cwd" "" "" A B 2:5020/200 S
  expect_eq "after a state above the clock" "$(serial_of "$d/net/2.msg")" FFFFFFF1
  printf 'not a serial' >"$d/net/$state"
  start=$(date +%s)
  run "$d/nota-dos.exe" "$d/cwd" "" "" A B 2:5020/200 S
  end=$(date +%s)
  serial=$(serial_of "$d/net/3.msg")
  (($((16#${serial:-0})) >= start && $((16#${serial:-0})) <= end)) ||
    problem "after a damaged state: serial $serial, not the clock ($start to $end)"
  expect_eq "the state again" "$(cat "$d/net/$state")" "$serial"
  report "the serial counts on from a state above the clock; a damaged state leaves the clock to decide"
}

# --- directories that can't be entered, a failed write ------------------------

group_failures() {
  d=$work/enter
  mkdir -p "$d/cwd"
  for netmail in "$(winpath "$d/missing")" 'Q:\FIDO\NETMAIL'; do
    program_copy "$d/nota.exe" "$netmail" "" 2:5020/100
    run "$d/nota.exe" "$d/cwd" "text" "" A B 2:5020/200 S
    expect_eq "$netmail: output" "$out" "ERROR: Can't change to $netmail!"$'\r\n'
    expect_eq "$netmail: status" "$rc" 4
  done
  expect_eq "files written" "$(ls -A "$d/cwd")" ""
  report "a netmail directory that can't be entered (missing, or on a drive that isn't there): status 4"

  # --- a failed write ----------------------------------------------------------

  if can_check "a full disk" root; then
    d=$work/full
    mkdir -p "$d/net" "$d/cwd"
    if mount -t tmpfs -o size=64k nota-win-full "$d/net"; then
      mounted+=("$d/net")
      program_copy "$d/nota.exe" "$(winpath "$d/net")" "" 2:5020/100
      head -c 200000 /dev/zero | tr '\0' 'x' >"$work/big"
      rc=0
      (cd "$d/cwd" && wine "$d/nota.exe" "" A B 2:5020/200 S <"$work/big" >"$work/out" 2>/dev/null) || rc=$?
      expect_eq "output" "$(cat "$work/out")" $'ERROR writing to 2.msg!\r\nMaybe disk full.\r'
      expect_eq "status" "$rc" 5
      expect_eq "files left but the serial's state" "$(ls -A "$d/net" | grep -vx "$state")" ""
      run "$d/nota.exe" "$d/cwd" "short" "" A B 2:5020/200 S
      expect_eq "a short message afterwards" "$rc/$(msg_names "$d/net")" "0/2.msg"
    else
      problem "could not mount a tmpfs"
    fi
    report "a full disk: two error lines, status 5, no file left"
  fi
}

# --- the semaphores -----------------------------------------------------------

group_semaphores() {
  d=$work/sem
  mkdir -p "$d/net" "$d/cwd"
  for edition in nota nota-dos; do
    program_copy "$d/$edition.exe" "$(winpath "$d/net")" "$(winpath "$d/$edition.sem")" 2:5020/100
    printf 'keep' >"$d/$edition.sem"
    touch -d '2001-02-03 04:05:06' "$d/$edition.sem"
  done
  start=$(date +%s)
  run "$d/nota.exe" "$d/cwd" "" "" A B 2:5020/200 S
  end=$(date +%s)
  m=$(mtime "$d/nota.sem")
  a=$(atime "$d/nota.sem")
  ((m >= start && m <= end + 1)) || problem "OS/2 edition: last write $m, not in $start..$end"
  ((a >= start && a <= end + 1)) || problem "OS/2 edition: last access $a, not in $start..$end"
  expect_eq "content" "$(cat "$d/nota.sem")" keep
  rm -f "$d/net/$state"
  run "$d/nota-dos.exe" "$d/cwd" "" "" A B 2:5020/200 S
  serial=$(serial_of "$d/net/3.msg")
  expect_eq "DOS edition: last write is the message time" "$(mtime "$d/nota-dos.sem")" "$((16#${serial:-0}))"
  expect_eq "content" "$(cat "$d/nota-dos.sem")" keep
  report "an existing semaphore: the OS/2 edition stamps the time of the step, the DOS edition the message time"

  rm -f "$d/nota.sem" "$d/nota-dos.sem"
  run "$d/nota.exe" "$d/cwd" "" "" A B 2:5020/200 S
  [[ ! -e $d/nota.sem ]] || problem "the OS/2 edition created its semaphore"
  run "$d/nota-dos.exe" "$d/cwd" "" "" A B 2:5020/200 S
  expect_eq "DOS edition creates it empty" "$(stat -c %s "$d/nota-dos.sem" 2>&1)" 0
  printf 'ro' >"$d/nota-dos.sem"
  touch -d '2001-02-03 04:05:06' "$d/nota-dos.sem"
  chmod a-w "$d/nota-dos.sem"
  before=$(mtime "$d/nota-dos.sem")
  run "$d/nota-dos.exe" "$d/cwd" "" "" A B 2:5020/200 S
  expect_eq "status" "$rc" 0
  expect_eq "a read-only semaphore keeps its time" "$(mtime "$d/nota-dos.sem")" "$before"
  report "a missing semaphore: the OS/2 edition leaves it missing, the DOS edition creates it; a read-only one stays"
}

# --- the setup dialog ---------------------------------------------------------

group_setup() {

  d=$work/setup
  mkdir -p "$d/prog" "$d/net" "$d/Other Dir" "$d/cwd"
  # Each name holds its own older text behind its first NUL.
  program_copy "$d/prog/nota.exe" "$(winpath "$d/a-longer-older-netmail-directory")" \
    'E:\TMP\AN-OLDER-SEMAPHORE.NOW' 2:5020/100
  program_copy "$d/prog/nota-dos.exe" "$(winpath "$d/net")" 'E:\TMP\NEWNET.NOW' 2:5020/100
  head_os2=$(head_of "$d/prog/nota.exe")
  head_dos=$(head_of "$d/prog/nota-dos.exe")
  netmail_typed="z:${d//\//\\}\\other dir"
  netmail_stored=$(upper "$netmail_typed")
  answers=(
    "z:fido"                # no backslash
    "z:/fido"               # a slash
    "fido"                  # no drive
    " $netmail_typed"       # a leading blank
    'q:\fido'               # a drive that isn't there
    "z:${d//\//\\}\\missing"  # a directory that isn't there
    "$netmail_typed"        # accepted, stored in upper case
    "1:2"                   # no node
    "2/5.1"                 # zone 2 stays
    "NUL "                  # NUL and a blank
    'new.now'               # no drive
    'e:\tmp\new.now'        # accepted, stored in upper case
  )
  input=$(printf '%s\r\n' "${answers[@]}")
  run "$d/prog/nota-dos.exe" "$d/cwd" "$input" /setup
  retry="Invalid choise, try again: "
  expect_eq "prompts" "$out" "NetMail directory [$(winpath "$d/net")]: $retry$retry$retry$retry$retry${retry}Your FIDO address [2:5020/100]: ${retry}New mail semaphore, NUL for disable [E:\\TMP\\NEWNET.NOW]: $retry$retry"
  expect_eq "status" "$rc" 0
  report "setup: drive paths only, upper-cased, the drive must exist; status 0"

  # Both names have the new settings, each over its own older bytes, and the
  # rest of each file is as it was.
  program_copy "$work/dos-before.exe" "$(winpath "$d/net")" 'E:\TMP\NEWNET.NOW' 2:5020/100
  program_copy "$work/os2-before.exe" "$(winpath "$d/a-longer-older-netmail-directory")" \
    'E:\TMP\AN-OLDER-SEMAPHORE.NOW' 2:5020/100
  expect_eq "nota-dos.exe trailer" "$(tail_of "$d/prog/nota-dos.exe")" \
    "$(new_tail "$work/dos-before.exe" "$netmail_stored" 'E:\TMP\NEW.NOW' 2 2 5 1)"
  expect_eq "nota.exe trailer" "$(tail_of "$d/prog/nota.exe")" \
    "$(new_tail "$work/os2-before.exe" "$netmail_stored" 'E:\TMP\NEW.NOW' 2 2 5 1)"
  expect_eq "nota-dos.exe before its trailer" "$(head_of "$d/prog/nota-dos.exe")" "$head_dos"
  expect_eq "nota.exe before its trailer" "$(head_of "$d/prog/nota.exe")" "$head_os2"
  report "setup: nota.exe and nota-dos.exe both get the new settings, each with its own bytes"

  # The next run of either edition removes the old copy that the running
  # setup left; then messages go where setup said.
  had_old=$(ls -A "$d/prog" | grep -c '^\.nota') || true
  run "$d/prog/nota.exe" "$d/cwd" "" "" A B 2:5020/200 S
  expect_eq "status" "$rc" 0
  expect_eq "files beside the programs" "$(ls -A "$d/prog" | paste -sd ' ' -)" "nota-dos.exe nota.exe"
  expect_eq "the message" "$(msg_names "$d/Other Dir")" "2.msg"
  report "the next run removes the old copy ($had_old left by setup) and writes into the new directory"

  # Enter at every question keeps every setting; NUL disables the semaphore.
  cp "$d/prog/nota-dos.exe" "$work/before.exe"
  run "$d/prog/nota-dos.exe" "$d/cwd" $'\n\n\n' /setup
  expect_eq "status" "$rc" 0
  expect_eq "trailer" "$(tail_of "$d/prog/nota-dos.exe")" "$(tail_of "$work/before.exe")"
  run "$d/prog/nota-dos.exe" "$d/cwd" $'\n1:2/3\nnul\n' /setup
  expect_eq "trailer" "$(tail_of "$d/prog/nota-dos.exe")" \
    "$(new_tail "$work/before.exe" "$netmail_stored" "" 1 2 3 0)"
  run "$d/prog/nota-dos.exe" "$d/cwd" "" /setup
  expect_eq "prompt" "$out" "NetMail directory [$netmail_stored]: "
  expect_eq "end of input" "$rc" 6
  expect_eq "trailer after the end of input" "$(tail_of "$d/prog/nota-dos.exe")" \
    "$(new_tail "$work/before.exe" "$netmail_stored" "" 1 2 3 0)"
  report "setup: Enter keeps the values, nul disables the semaphore, end of input writes nothing (status 6)"

  # A read-only program file is refused before anything changes.
  chmod a-w "$d/prog/nota-dos.exe"
  cp "$d/prog/nota-dos.exe" "$work/before.exe"
  cp "$d/prog/nota.exe" "$work/before-os2.exe"
  run "$d/prog/nota-dos.exe" "$d/cwd" $'\n\n\n' /setup
  expect_eq "last line" "${out##*: }" "Can't open $(winpath "$d/prog/nota-dos.exe")!"$'\r\n'
  expect_eq "status" "$rc" 1
  cmp -s "$d/prog/nota-dos.exe" "$work/before.exe" || problem "nota-dos.exe changed"
  cmp -s "$d/prog/nota.exe" "$work/before-os2.exe" || problem "nota.exe changed"
  chmod u+w "$d/prog/nota-dos.exe"
  # So is a read-only other edition: the two never part.
  chmod a-w "$d/prog/nota.exe"
  run "$d/prog/nota-dos.exe" "$d/cwd" $'\n2:2/2\n\n' /setup
  expect_eq "status with a read-only nota.exe" "$rc" 1
  cmp -s "$d/prog/nota-dos.exe" "$work/before.exe" || problem "nota-dos.exe changed"
  chmod u+w "$d/prog/nota.exe"
  expect_eq "files beside the programs" "$(ls -A "$d/prog" | grep -c '^\.nota-.*\.tmp$')" 0
  report "setup refuses a read-only nota-dos.exe or nota.exe: Can't open, status 1, nothing changed"

  # The prompt is out before the answer is read, and the magic is checked
  # again just before the write-back: a trailer damaged while the dialog
  # waits is refused.
  d=$work/waiting
  mkdir -p "$d/prog"
  program_copy "$d/prog/nota-dos.exe" "$(winpath "$d")" "" 2:5020/100
  cp "$d/prog/nota-dos.exe" "$d/prog/nota.exe"
  cp "$d/prog/nota.exe" "$work/waiting-os2.exe"
  mkfifo "$d/answers"
  (cd "$d/prog" && exec wine "$d/prog/nota-dos.exe" /setup <"$d/answers" >"$d/out" 2>/dev/null) &
  pid=$!
  exec 3>"$d/answers"
  for _ in $(seq 1 200); do
    [[ $(cat "$d/out") == "NetMail directory ["* ]] && break
    sleep 0.05
  done
  expect_eq "printed before any answer" "$(cat "$d/out")" "NetMail directory [$(winpath "$d")]: "
  printf 'XX' | dd of="$d/prog/nota-dos.exe" bs=1 conv=notrunc status=none \
    seek=$(($(stat -c %s "$d/prog/nota-dos.exe") - trailer_size))
  cp "$d/prog/nota-dos.exe" "$work/damaged.exe"
  printf '\n\n\n' >&3
  exec 3>&-
  rc=0
  wait "$pid" || rc=$?
  out=$(cat "$d/out")
  expect_eq "last line" "${out##*: }" "Bad $(winpath "$d/prog/nota-dos.exe")!"$'\r'
  expect_eq "status" "$rc" 2
  cmp -s "$d/prog/nota-dos.exe" "$work/damaged.exe" || problem "nota-dos.exe changed"
  cmp -s "$d/prog/nota.exe" "$work/waiting-os2.exe" || problem "nota.exe changed"
  expect_eq "files beside the programs" "$(ls -A "$d/prog" | paste -sd ' ' -)" "nota-dos.exe nota.exe"
  report "setup: the prompt comes before the answer; a trailer damaged meanwhile is Bad, status 2"

  # nota-dos.exe as a hard link to nota.exe: each name gets a file of its
  # own with the new settings.
  d=$work/linked
  mkdir -p "$d/prog" "$d/net"
  program_copy "$d/prog/nota.exe" "$(winpath "$d/old")" "" 2:5020/100
  cp "$d/prog/nota.exe" "$work/linked-before.exe"
  ln "$d/prog/nota.exe" "$d/prog/nota-dos.exe"
  run "$d/prog/nota-dos.exe" "$d/prog" "$(winpath "$d/net")"$'\n1:2/3\nnul\n' /setup
  expect_eq "status" "$rc" 0
  want=$(new_tail "$work/linked-before.exe" "$(upper "$(winpath "$d/net")")" "" 1 2 3 0)
  expect_eq "nota-dos.exe trailer" "$(tail_of "$d/prog/nota-dos.exe")" "$want"
  expect_eq "nota.exe trailer" "$(tail_of "$d/prog/nota.exe")" "$want"
  expect_eq "links" "$(stat -c %h "$d/prog/nota.exe")/$(stat -c %h "$d/prog/nota-dos.exe")" 1/1
  report "setup through a hard-linked nota-dos.exe gives both names the new settings"

  # Each replaced file keeps its attributes and its name as the directory
  # spells it, whatever the spelling the program was started under. Wine
  # keeps the names as Linux names, so a changed spelling shows here.
  d=$work/spelling
  mkdir -p "$d/prog" "$d/net"
  program_copy "$d/prog/nota-dos.exe" "$(winpath "$d/old")" "" 2:5020/100
  program_copy "$d/prog/NOTA.EXE" "$(winpath "$d/old")" "" 2:5020/100
  cp "$d/prog/nota-dos.exe" "$work/spelling-before.exe"
  (cd "$d/prog" && wine cmd /c "attrib +h nota-dos.exe & attrib +s NOTA.EXE" >/dev/null 2>&1)
  # attribute_letters DIR: the attributes of nota-dos.exe and NOTA.EXE in DIR.
  attribute_letters() {
    local name attrs
    for name in nota-dos.exe NOTA.EXE; do
      attrs=$(cd "$1" && wine cmd /c attrib "$name" 2>/dev/null | tr -d '\r')
      attrs=${attrs%%Z:*}
      printf '%s=%s ' "$name" "${attrs// /}"
    done
  }
  attrs_before=$(attribute_letters "$d/prog")
  [[ $attrs_before == "nota-dos.exe="*H*" NOTA.EXE="*S*" " ]] ||
    problem "attrib did not set the attributes: $(show "$attrs_before")"
  run "$(winpath "$d/prog")\\NOTA-DOS.EXE" "$d/prog" "$(winpath "$d/net")"$'\n1:2/3\nnul\n' /setup
  expect_eq "status" "$rc" 0
  expect_eq "names beside the programs" "$(ls -A "$d/prog" | grep -v '^\.' | paste -sd ' ' -)" \
    "NOTA.EXE nota-dos.exe"
  want=$(new_tail "$work/spelling-before.exe" "$(upper "$(winpath "$d/net")")" "" 1 2 3 0)
  expect_eq "nota-dos.exe trailer" "$(tail_of "$d/prog/nota-dos.exe")" "$want"
  expect_eq "NOTA.EXE trailer" "$(tail_of "$d/prog/NOTA.EXE")" "$want"
  expect_eq "attributes" "$(attribute_letters "$d/prog")" "$attrs_before"
  report "setup started as NOTA-DOS.EXE keeps nota-dos.exe and NOTA.EXE as spelled, hidden and system"

  # A file of the other edition's name that holds no settings takes no part,
  # read-only or not.
  d=$work/foreign
  mkdir -p "$d/prog" "$d/net"
  program_copy "$d/prog/nota-dos.exe" "$(winpath "$d/old")" "" 2:5020/100
  head -c 4000 /dev/urandom >"$d/prog/nota.exe"
  cp "$d/prog/nota.exe" "$work/foreign.exe"
  chmod a-w "$d/prog/nota.exe"
  run "$d/prog/nota-dos.exe" "$d/prog" "$(winpath "$d/net")"$'\n1:2/3\nnul\n' /setup
  expect_eq "status" "$rc" 0
  cmp -s "$d/prog/nota.exe" "$work/foreign.exe" || problem "the foreign nota.exe changed"
  [[ ! -w $d/prog/nota.exe || $(id -u) == 0 ]] || problem "nota.exe is no longer read-only"
  chmod u+w "$d/prog/nota.exe"
  report "a read-only nota.exe without settings takes no part: setup goes on, status 0"

  # An old copy that still runs never blocks a later setup: it is moved
  # aside, and a later run removes it. Here a message run started before the
  # first setup waits for its text through two setups.
  d=$work/running
  mkdir -p "$d/prog" "$d/net"
  program_copy "$d/prog/nota.exe" "$(winpath "$d/net")" "" 2:5020/100
  cp "$d/prog/nota.exe" "$d/prog/nota-dos.exe"
  cp "$d/prog/nota.exe" "$work/running-before.exe"
  mkfifo "$d/text"
  (cd "$d/prog" && exec wine "$d/prog/nota.exe" "" A B 2:5020/200 Early <"$d/text" \
    >"$d/early-out" 2>&1) &
  pid=$!
  exec 3>"$d/text"
  for _ in $(seq 1 200); do
    [[ -n $(ls -A "$d/net" | grep '^\.nota-.*\.tmp$') ]] && break
    sleep 0.05
  done
  for answer in 1:2/3 4:5/6; do
    run "$d/prog/nota-dos.exe" "$d/prog" $'\n'"$answer"$'\nnul\n' /setup
    expect_eq "setup answering $answer: status" "$rc" 0
  done
  want=$(new_tail "$work/running-before.exe" "$(upper "$(winpath "$d/net")")" "" 4 5 6 0)
  expect_eq "nota-dos.exe trailer" "$(tail_of "$d/prog/nota-dos.exe")" "$want"
  expect_eq "nota.exe trailer" "$(tail_of "$d/prog/nota.exe")" "$want"
  printf 'early text\n' >&3
  exec 3>&-
  early=0
  wait "$pid" || early=$?
  expect_eq "the early run" "$early/$(cat "$d/early-out")" $'0/Done.\r'
  run "$d/prog/nota.exe" "$d/prog" "" "" A B 2:5020/200 Later
  expect_eq "status of a later run" "$rc" 0
  expect_eq "files beside the programs" "$(ls -A "$d/prog" | paste -sd ' ' -)" "nota-dos.exe nota.exe"
  report "an old copy still running through two setups is moved aside; both complete and a later run removes it"

  # Setup runs at once take turns: each stores its settings in turn, and the
  # program ends with one whole set of them, both names alike. All have read
  # the settings (and printed the first question) before any answer comes;
  # a run that starts while another has the program under its old name,
  # between its two renames, can't open it (see doc/windows.md).
  d=$work/at-once
  mkdir -p "$d/prog" "$d/net"
  program_copy "$d/prog/nota.exe" "$(winpath "$d/net")" "" 2:5020/100
  cp "$d/prog/nota.exe" "$d/prog/nota-dos.exe"
  pids=() writers=()
  for i in $(seq 1 24); do
    mkfifo "$d/in.$i"
    (cd "$d/prog" || exit
     status=0
     wine "$d/prog/nota-dos.exe" /setup <"$d/in.$i" >"$d/out.$i" 2>&1 || status=$?
     echo "$status" >"$d/status.$i") &
    pids+=($!)
    exec {fd}>"$d/in.$i"
    writers+=("$fd")
  done
  for i in $(seq 1 24); do
    for _ in $(seq 1 600); do
      [[ -s $d/out.$i ]] && break
      sleep 0.05
    done
  done
  for i in $(seq 1 24); do
    fd=${writers[i - 1]}
    printf '\r\n1:2/%s\r\nnul\r\n' "$i" >&"$fd"
    exec {fd}>&-
  done
  wait "${pids[@]}"
  expect_eq "setups that ended with status 0" "$(cat "$d"/status.* | grep -cx 0)" 24
  said=$(grep -l "Can't" "$d"/out.* | head -n 1) || true
  [[ -z $said ]] || problem "a setup said: $(show "$(tail -c 120 "$said")")"
  shown=$(cd "$d/prog" && wine "$program_dir/nota-settings.exe" "$(winpath "$d/prog/nota-dos.exe")" 2>&1 | tr -d '\r') || true
  [[ $shown =~ origin=1:2/([0-9]+) ]] || problem "no origin after the setups: $(show "$shown")"
  program_copy "$work/at-once-before.exe" "$(winpath "$d/net")" "" 2:5020/100
  want=$(new_tail "$work/at-once-before.exe" "$(upper "$(winpath "$d/net")")" "" 1 2 "${BASH_REMATCH[1]:-0}" 0)
  expect_eq "nota-dos.exe trailer" "$(tail_of "$d/prog/nota-dos.exe")" "$want"
  expect_eq "nota.exe trailer" "$(tail_of "$d/prog/nota.exe")" "$want"
  report "24 setup runs at once all store their settings in turn; one whole set stays, in both files"
}

# --- nota-settings ------------------------------------------------------------

group_settings() {
  # nota-settings.exe shows the settings of the nota.exe beside it, and --set
  # leaves both twins as the dialog does with the same answers (each over its
  # own older bytes).
  d=$work/settings
  mkdir -p "$d/prog" "$d/dialog" "$d/net" "$d/cwd"
  twins() {
    program_copy "$1/nota.exe" "$(winpath "$d/a-longer-older-netmail-directory")" \
      'E:\TMP\AN-OLDER-SEMAPHORE.NOW' 2:5020/100
    program_copy "$1/nota-dos.exe" "$(winpath "$d/net")" 'E:\TMP\NEWNET.NOW' 2:5020/100
  }
  twins "$d/prog"
  twins "$d/dialog"
  cp "$program_dir/nota-settings.exe" "$d/prog/"
  settings_exe=$d/prog/nota-settings.exe
  run "$settings_exe" "$d/cwd" ""
  lines "netmail=$(winpath "$d/a-longer-older-netmail-directory")" \
    'semaphore=E:\TMP\AN-OLDER-SEMAPHORE.NOW' origin=2:5020/100
  expect_eq "shown" "$rc/$out" "0/$shown"
  run "$settings_exe" "$d/cwd" "" "$(winpath "$d/prog/nota-dos.exe")"
  lines "netmail=$(winpath "$d/net")" 'semaphore=E:\TMP\NEWNET.NOW' origin=2:5020/100
  expect_eq "shown for nota-dos.exe" "$rc/$out" "0/$shown"
  report "nota-settings.exe shows the settings of the nota.exe beside it, or of the file named"

  # same_as_dialog NAME ANSWERS ASSIGNMENT...: --set on prog/, the dialog on
  # dialog/ with ANSWERS; each twin the same bytes in both folders.
  same_as_dialog() {
    local name=$1 dialog_answers=$2
    shift 2
    run "$settings_exe" "$d/cwd" "" --set "$@"
    expect_eq "$name: --set" "$rc/$out" "0/"
    run "$d/dialog/nota-dos.exe" "$d/cwd" "$dialog_answers" /setup
    expect_eq "$name: the dialog's status" "$rc" 0
    local exe
    for exe in nota.exe nota-dos.exe; do
      cmp -s "$d/prog/$exe" "$d/dialog/$exe" ||
        problem "$name: $exe differs from the dialog's: $(cmp "$d/prog/$exe" "$d/dialog/$exe" 2>&1)"
    done
  }
  netmail_typed="z:${d//\//\\}\\net"
  same_as_dialog "all three" "$netmail_typed"$'\r\n2/5.1\r\ne:\\tmp\\new.now\r\n' \
    'semaphore=e:\tmp\new.now' "netmail=$netmail_typed" origin=2/5.1
  same_as_dialog "the origin" $'\r\n9:8/7.6\r\n\r\n' origin=9:8/7.6
  same_as_dialog "the semaphore" $'\r\n\r\nNuL\r\n' semaphore=NuL
  run "$settings_exe" "$d/cwd" ""
  lines "netmail=$(upper "$netmail_typed")" semaphore=nul origin=9:8/7.6
  expect_eq "shown" "$rc/$out" "0/$shown"
  expect_eq "files beside the programs" "$(ls -A "$d/prog" | paste -sd ' ' -)" \
    "nota-dos.exe nota-settings.exe nota.exe"
  report "nota-settings.exe --set gives both twins the bytes the dialog gives them"

  # Refused values, a read-only twin, a file that is no program: setup's
  # lines and statuses, and neither twin changes.
  cp "$d/prog/nota.exe" "$work/settings-os2.exe"
  cp "$d/prog/nota-dos.exe" "$work/settings-dos.exe"
  unchanged() {
    cmp -s "$d/prog/nota.exe" "$work/settings-os2.exe" || problem "$1: nota.exe changed"
    cmp -s "$d/prog/nota-dos.exe" "$work/settings-dos.exe" || problem "$1: nota-dos.exe changed"
  }
  missing_dir="z:${d//\//\\}\\missing"
  file_dir="z:${d//\//\\}\\prog\\nota.exe"
  while IFS='|' read -r assignment line; do
    run "$settings_exe" "$d/cwd" "" --set "$assignment"
    expect_eq "$assignment" "$rc/$out" "3/$line"$'\r\n'
    unchanged "$assignment"
  done <<EOT
netmail=$missing_dir|netmail directory $missing_dir: no such directory
netmail=$file_dir|netmail directory $file_dir: not a directory
netmail=q:\\fido|netmail directory q:\\fido: no such directory
netmail=z:fido|netmail directory z:fido: not a full path
semaphore=new.now|semaphore path new.now: not a full path
origin=1:2|origin address 1:2: not a node address
EOT
  chmod a-w "$d/prog/nota-dos.exe"
  run "$settings_exe" "$d/cwd" "" --set origin=1:1/1
  expect_eq "a read-only nota-dos.exe" "$rc/$out" "1/Can't open $(winpath "$d/prog/nota-dos.exe")!"$'\r\n'
  chmod u+w "$d/prog/nota-dos.exe"
  unchanged "a read-only nota-dos.exe"
  for args in "" "--set origin=1:1/1"; do
    # shellcheck disable=SC2086  # the words of args
    run "$settings_exe" "$d/cwd" "" $args "$(winpath "$settings_exe")"
    expect_eq "nota-settings.exe itself, ${args:-shown}" "$rc/$out" \
      "2/Bad $(winpath "$settings_exe")!"$'\r\n'
    # shellcheck disable=SC2086
    run "$settings_exe" "$d/cwd" "" $args "$(winpath "$d/none.exe")"
    expect_eq "a missing file, ${args:-shown}" "$rc/$out" \
      "1/Can't open $(winpath "$d/none.exe")!"$'\r\n'
  done
  unchanged "the other files"
  mkdir -p "$d/alone"
  cp "$settings_exe" "$d/alone/"
  run "$d/alone/nota-settings.exe" "$d/cwd" ""
  expect_eq "no nota.exe beside it" "$rc/$out" "1/Can't open $(winpath "$d/alone/nota.exe")!"$'\r\n'
  report "nota-settings.exe: a refused value names itself (status 3), Can't open (1) and Bad (2), nothing changed"

  # /? and --help print the usage text.
  run "$settings_exe" "$d/cwd" "" --help
  help=$out
  expect_eq "--help" "$rc/${out%%$'\r\n'*}" "0/Usage:"
  run "$settings_exe" "$d/cwd" "" "/?"
  expect_eq "/?" "$rc/$out" "0/$help"
  report "nota-settings.exe /? and --help print the usage text, status 0"

  # An upgrade: the programs of a new folder take the settings of the old
  # folder's with --set-from, the bytes --set gives them typed.
  u=$work/upgrade
  mkdir -p "$u/old" "$u/new" "$u/typed" "$u/net" "$u/cwd"
  program_copy "$u/old/nota.exe" "$(winpath "$u/net")" 'E:\TMP\OLD.NOW' 3:4/5.6
  program_copy "$u/old/nota-dos.exe" "$(winpath "$u/gone")" "" 1:1/1
  for dir in new typed; do
    cp "$program_dir/nota.exe" "$program_dir/nota-dos.exe" "$program_dir/nota-settings.exe" "$u/$dir/"
  done
  cp "$u/old/nota.exe" "$work/upgrade-old.exe"
  run "$u/new/nota-settings.exe" "$u/cwd" "" --set-from "$(winpath "$u/old/nota.exe")"
  expect_eq "--set-from" "$rc/$out" "0/"
  run "$u/typed/nota-settings.exe" "$u/cwd" "" --set "netmail=$(winpath "$u/net")" \
    'semaphore=E:\TMP\OLD.NOW' origin=3:4/5.6
  expect_eq "--set" "$rc/$out" "0/"
  for exe in nota.exe nota-dos.exe; do
    cmp -s "$u/new/$exe" "$u/typed/$exe" ||
      problem "$exe after --set-from differs from --set's: $(cmp "$u/new/$exe" "$u/typed/$exe" 2>&1)"
  done
  cmp -s "$u/old/nota.exe" "$work/upgrade-old.exe" || problem "the old nota.exe changed"
  run "$u/new/nota.exe" "$u/cwd" "" "" A B 2:5020/200 Upgraded
  expect_eq "a run of the new nota.exe" "$rc/$(msg_names "$u/net")" "0/2.msg"
  cp "$u/new/nota.exe" "$work/upgrade-new.exe"
  while IFS='|' read -r old status line; do
    run "$u/new/nota-settings.exe" "$u/cwd" "" --set-from "$old"
    expect_eq "--set-from $old" "$rc/$out" "$status/$line"$'\r\n'
    cmp -s "$u/new/nota.exe" "$work/upgrade-new.exe" || problem "--set-from $old: nota.exe changed"
  done <<EOT
$(winpath "$u/old/nota-dos.exe")|3|netmail directory $(winpath "$u/gone"): no such directory
$(winpath "$u/old/none.exe")|1|Can't open $(winpath "$u/old/none.exe")!
$(winpath "$u/new/nota-settings.exe")|2|Bad $(winpath "$u/new/nota-settings.exe")!
EOT
  report "nota-settings.exe --set-from OLD\\nota.exe gives both twins the bytes --set gives them; what it can't take changes nothing"
}

# --- network paths ------------------------------------------------------------

group_network() {
  # \\SERVER\SHARE\... is a full path for the dialog and for nota-settings.
  # Wine reaches \\SERVER\SHARE through its prefix's dosdevices/unc/SERVER/
  # SHARE, here a link to a Linux directory, by the calls a share takes on
  # Windows (names in any case).
  d=$work/unc
  mkdir -p "$d/net" "$d/prog" "$d/dialog" "$d/cwd"
  unc_server=nota-test-$$
  servers+=("$WINEPREFIX/dosdevices/unc/$unc_server")
  mkdir -p "$WINEPREFIX/dosdevices/unc/$unc_server"
  ln -s "$d" "$WINEPREFIX/dosdevices/unc/$unc_server/fido"
  share="\\\\$unc_server\\fido"
  for dir in prog dialog; do
    program_copy "$d/$dir/nota-dos.exe" 'C:\FIDO' "" 2:5020/100
    cp "$d/$dir/nota-dos.exe" "$d/$dir/nota.exe"
  done
  cp "$program_dir/nota-settings.exe" "$d/prog/"
  run "$d/dialog/nota-dos.exe" "$d/cwd" "$share\\net"$'\r\n\r\n'"$share\\new.now"$'\r\n' /setup
  expect_eq "the dialog" "$rc/$out" "0/NetMail directory [C:\\FIDO]: Your FIDO address [2:5020/100]: New mail semaphore, NUL for disable []: "
  run "$d/prog/nota-settings.exe" "$d/cwd" "" --set "netmail=$share\\net" "semaphore=$share\\new.now"
  expect_eq "nota-settings --set" "$rc/$out" "0/"
  for exe in nota.exe nota-dos.exe; do
    cmp -s "$d/prog/$exe" "$d/dialog/$exe" ||
      problem "$exe after --set differs from the dialog's: $(cmp "$d/prog/$exe" "$d/dialog/$exe" 2>&1)"
  done
  run "$d/prog/nota-settings.exe" "$d/cwd" ""
  lines "netmail=$(upper "$share")\\NET" "semaphore=$(upper "$share")\\NEW.NOW" origin=2:5020/100
  expect_eq "shown" "$rc/$out" "0/$shown"
  run "$d/prog/nota-dos.exe" "$d/cwd" "" "" A B 2:5020/200 Unc
  expect_eq "a run" "$rc/$out" $'0/Done.\r\n'
  expect_eq "messages" "$(msg_names "$d/net")" "2.msg"
  # Wine keeps a new file's name as given, upper-cased here.
  expect_eq "the DOS edition's new semaphore" "$(stat -c %s "$d/NEW.NOW" 2>&1)" 0
  touch -d '2001-02-03 04:05:06' "$d/NEW.NOW"
  run "$d/prog/nota.exe" "$d/cwd" "" "" A B 2:5020/200 Unc
  (($(stat -c %Y "$d/NEW.NOW") > 981173106)) || problem "the OS/2 edition left the semaphore's time"
  # Enter keeps a stored network path.
  cp "$d/prog/nota-dos.exe" "$work/unc-before.exe"
  run "$d/prog/nota-dos.exe" "$d/cwd" $'\r\n\r\n\r\n' /setup
  expect_eq "Enter at each question" "$rc/$out" "0/NetMail directory [$(upper "$share")\\NET]: Your FIDO address [2:5020/100]: New mail semaphore, NUL for disable [$(upper "$share")\\NEW.NOW]: "
  cmp -s "$d/prog/nota-dos.exe" "$work/unc-before.exe" || problem "Enter changed nota-dos.exe"
  # A share that can't be reached is refused as a missing directory is.
  run "$d/prog/nota-settings.exe" "$d/cwd" "" --set "netmail=\\\\none-$unc_server\\fido\\net"
  expect_eq "an unreachable share" "$rc/$out" "3/netmail directory \\\\none-$unc_server\\fido\\net: no such directory"$'\r\n'
  run "$d/prog/nota-settings.exe" "$d/cwd" "" --set "netmail=\\\\$unc_server"
  expect_eq "a server without a share" "$rc/$out" "3/netmail directory \\\\$unc_server: not a full path"$'\r\n'
  cmp -s "$d/prog/nota-dos.exe" "$work/unc-before.exe" || problem "a refused value changed nota-dos.exe"
  report "network paths: the dialog and nota-settings take \\\\server\\share\\..., runs write and stamp there, Enter keeps one"
}

# --- setup stopped by force ---------------------------------------------------

group_killed() {
  # check_whole NAME DIR OLD NEW: the name holds the old or the new program
  # whole, or (stopped between the two renames) is missing while its hidden
  # old name holds the old program. Sets whole.
  check_whole() {
    local name=$1 dir=$2 old=$3 new=$4
    if [[ -e $dir/$name ]]; then
      if cmp -s "$dir/$name" "$old"; then whole=old
      elif cmp -s "$dir/$name" "$new"; then whole=new
      else whole=broken; problem "$name is neither the old nor the new program"
      fi
    elif cmp -s "$dir/.$name.old" "$old"; then
      whole=gap
    else
      whole=lost
      problem "$name is missing and .$name.old is not the old program"
    fi
  }

  d=$work/kill
  mkdir -p "$d/net"
  program_copy "$work/kill-old.exe" "$(winpath "$d/net")" 'E:\TMP\NEWNET.NOW' 2:5020/100
  cp "$work/kill-old.exe" "$work/kill-old-dos.exe"
  "$trailer_tool" --in "$work/kill-old.exe" --out "$work/kill-new.exe" --replace \
    "--trailer=$(new_tail "$work/kill-old.exe" "$(upper "$(winpath "$d/net")")" "" 3 4 5 0)" ||
    problem "nota_trailer could not write the program setup leaves"
  # The kills fall anywhere within the second half of the time a whole
  # setup run takes here; its first half is wine starting the program.
  rm -rf "$d/prog"
  mkdir -p "$d/prog"
  cp "$work/kill-old.exe" "$d/prog/nota.exe"
  cp "$work/kill-old.exe" "$d/prog/nota-dos.exe"
  printf '\n3:4/5\nnul\n' >"$work/answers"
  t0=$(date +%s%N)
  (cd "$d/prog" && wine "$d/prog/nota-dos.exe" /setup <"$work/answers" >/dev/null 2>&1)
  span_ms=$((($(date +%s%N) - t0) / 1000000 + 1))
  declare -A seen=()
  # Each run has a directory of its own: a request the killed run had sent
  # may still reach wine's server after it died.
  for i in $(seq 1 12); do
    mkdir -p "$d/prog$i"
    cp "$work/kill-old.exe" "$d/prog$i/nota.exe"
    cp "$work/kill-old.exe" "$d/prog$i/nota-dos.exe"
    (cd "$d/prog$i" && exec wine "$d/prog$i/nota-dos.exe" /setup <"$work/answers" >/dev/null 2>&1) &
    pid=$!
    delay=$((span_ms / 2 + (RANDOM * 32768 + RANDOM) % (span_ms / 2 + 1)))
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for name in nota.exe nota-dos.exe; do
      check_whole "$name" "$d/prog$i" "$work/kill-old.exe" "$work/kill-new.exe"
      seen[$whole]=$((${seen[$whole]:-0} + 1))
    done
  done
  states=$(for s in "${!seen[@]}"; do printf '%s %s, ' "${seen[$s]}" "$s"; done)
  report "setup killed at random moments of its ${span_ms} ms, 12 times: each name holds a whole program (${states%, })"

  # Inside the gap: wine's server does the renames, so strace on it holds the
  # first rename's answer back while the run is killed.
  # wine_server_pid: the server of our prefix (it works in a directory named
  # after the prefix's device and inode).
  wine_server_pid() {
    local want p device inode
    read -r device inode < <(stat -c '%d %i' "$WINEPREFIX")
    want=$(printf 'server-%x-%x' "$device" "$inode")
    for p in /proc/[0-9]*; do
      [[ $(readlink "$p/cwd" 2>/dev/null) == */"$want" ]] || continue
      [[ $(cat "$p/comm" 2>/dev/null) == wineserver* ]] && { echo "${p#/proc/}"; return 0; }
    done
    return 1
  }
  if can_check "setup killed between its two renames, a failed second rename" root strace; then
    server=$(wine_server_pid) || true
    [[ -n $server ]] || problem "no wine server found for $WINEPREFIX"
    # trace_server INJECTION: strace on the server's renames with a fault,
    # once it is attached. Sets tracer.
    trace_server() {
      : >"$work/strace.err"
      strace -p "$server" -o "$work/strace.log" -e trace=rename -e "inject=rename:$1" \
        2>"$work/strace.err" &
      tracer=$!
      helpers+=("$tracer")
      for _ in $(seq 1 100); do
        grep -q attached "$work/strace.err" && return 0
        sleep 0.05
      done
      problem "strace did not attach to wine's server: $(cat "$work/strace.err")"
      return 1
    }
    untrace() {
      kill "$tracer" 2>/dev/null || true
      wait "$tracer" 2>/dev/null || true
    }
    fresh_programs() {
      rm -rf "$d/prog"
      mkdir -p "$d/prog"
      cp "$work/kill-old.exe" "$d/prog/nota.exe"
      cp "$work/kill-old.exe" "$d/prog/nota-dos.exe"
    }
    # The server renames other files of its own now and then (the registry):
    # a fault that met one of those is tried again.
    for _ in 1 2 3; do
      [[ -n $server ]] || break
      fresh_programs
      trace_server delay_exit=4000000:when=1 || break
      (cd "$d/prog" && exec wine "$d/prog/nota-dos.exe" /setup <"$work/answers" >/dev/null 2>&1) &
      pid=$!
      for _ in $(seq 1 120); do
        [[ -e $d/prog/nota-dos.exe ]] || break
        sleep 0.05
      done
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      untrace
      first=$(grep -m1 '^rename(' "$work/strace.log") || true
      [[ $first == *'/nota-dos.exe", '*'/.nota-dos.exe.old"'* ]] && break
    done
    check_whole nota-dos.exe "$d/prog" "$work/kill-old.exe" "$work/kill-new.exe"
    expect_eq "nota-dos.exe" "$whole" gap
    check_whole nota.exe "$d/prog" "$work/kill-old.exe" "$work/kill-new.exe"
    expect_eq "nota.exe" "$whole" old
    # A run of the other edition leaves the only copy alone.
    run "$d/prog/nota.exe" "$d/prog" "" "" A B 2:5020/200 S
    expect_eq "status of nota.exe" "$rc" 0
    cmp -s "$d/prog/.nota-dos.exe.old" "$work/kill-old.exe" ||
      problem ".nota-dos.exe.old is gone or changed after a run of nota.exe"
    report "setup killed between its two renames: the old program waits whole as .nota-dos.exe.old"

    # failed_rename WHEN RENAME NAME: setup with the server's WHEN-th rename
    # failing, tried again until the fault met RENAME (a pattern of its
    # strace line): the run ends "Can't open" naming the program NAME, with
    # status 1, and both programs stay as they were.
    failed_rename() {
      local when=$1 rename=$2 name=$3 injected=""
      for _ in 1 2 3; do
        [[ -n $server ]] || break
        fresh_programs
        trace_server "error=EACCES:when=$when" || break
        run "$d/prog/nota-dos.exe" "$d/prog" $'\n3:4/5\nnul\n' /setup
        untrace
        injected=$(grep -m1 'INJECTED' "$work/strace.log") || true
        # shellcheck disable=SC2053  # a pattern, as the caller gives it
        [[ $injected == $rename ]] && break
      done
      expect_eq "status" "$rc" 1
      expect_eq "last line" "${out##*: }" "Can't open $(winpath "$d/prog/$name")!"$'\r\n'
      cmp -s "$d/prog/nota-dos.exe" "$work/kill-old.exe" || problem "nota-dos.exe is not the old program"
      cmp -s "$d/prog/nota.exe" "$work/kill-old.exe" || problem "nota.exe is not the old program"
      expect_eq "files beside the programs" "$(ls -A "$d/prog" | paste -sd ' ' -)" "nota-dos.exe nota.exe"
      # shellcheck disable=SC2053
      [[ $injected == $rename ]] ||
        problem "the fault did not meet the rename $rename: $(cat "$work/strace.log")"
    }

    # A second rename that fails gives the program its name back.
    failed_rename 2 '*.tmp", */nota-dos.exe"*' nota-dos.exe
    report "a failed second rename undoes the first: Can't open, status 1, both programs as they were"

    # The other edition's file that can't be replaced (here its first rename
    # fails) undoes the swap of the first, and the line names that file.
    failed_rename 3 '*/nota.exe", */.nota.exe.old"*' nota.exe
    report "nota.exe that can't be replaced: Can't open names nota.exe, status 1, both programs as they were"
  fi
}

# --- code pages ---------------------------------------------------------------

group_codepages() {
  # One code page throughout, the OEM one: an argument arrives as the bytes
  # the console shows, a path typed at the setup prompt in that code page
  # names the folder it shows, and a program in a folder that the code page
  # can't spell still works. Wine takes its code pages from the Unix locale
  # (ru_RU: OEM 866, ANSI 1251; en_US: 437 and 1252; ja_JP: 932, a
  # double-byte code page, for both); the locales are made in the suite's
  # own directory, so the machine needs none installed.
  can_check "code pages" localedef iconv || return 0
  local loc=$work/locales lang d cp name folder typed page far line exe
  local -A oem=([ru_RU]=CP866 [en_US]=IBM437 [ja_JP]=CP932)
  mkdir -p "$loc"
  local -A names=([ru_RU]=Вася [en_US]=Müller [ja_JP]=テスト)
  # テスト in 932: 83 65 83 58 83 67, two trail bytes the letters e and g.
  local -A folders=([ru_RU]=Сеть [en_US]=Büro [ja_JP]=テスト)
  # A folder whose name the code page can't spell.
  local -A fars=([ru_RU]=日本 [en_US]=日本 [ja_JP]=한국)
  # A name the code page can't spell, and the look-alike best fit makes
  # of it (as wine's tables have it).
  local -A unspelled=([ru_RU]=Müller [en_US]=Łódź [ja_JP]=Müller)
  local -A lookalikes=([ru_RU]=Muller [en_US]=Lódz [ja_JP]=Muller)
  for lang in ru_RU en_US ja_JP; do
    if ! localedef -i "$lang" -f UTF-8 "$loc/$lang.UTF-8" >/dev/null 2>&1; then
      fail "code pages under $lang" "localedef could not make $lang.UTF-8"
      continue
    fi
    wine_env=("LOCPATH=$loc" "LC_ALL=$lang.UTF-8")
    cp=${oem[$lang]} name=${names[$lang]} folder=${folders[$lang]} far=${fars[$lang]}
    page=$(env "${wine_env[@]}" wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' \
      /v OEMCP 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
    expect_eq "wine's OEM code page" "$page" "${cp//[!0-9]/}"
    d=$work/codepage-$lang
    mkdir -p "$d/net" "$d/$folder" "$d/$far" "$d/far" "$d/${lookalikes[$lang]}"
    # An argument: the header's from-name holds its OEM bytes.
    program_copy "$d/nota.exe" "$(winpath "$d/net")" "" 2:5020/100
    run "$d/nota.exe" "$d" "" "" "$name" Sysop 2:5020/200 "$folder"
    expect_eq "status" "$rc" 0
    expect_eq "from-name bytes" "$(head -c 36 "$d/net/2.msg" | tr -d '\0' | od -An -tx1)" \
      "$(printf '%s' "$name" | iconv -f UTF-8 -t "$cp" | od -An -tx1)"
    # A netmail directory typed at the setup prompt in the OEM code page.
    # Its letters a to z are upper-cased, never a double-byte character's
    # trail byte.
    program_copy "$d/nota-dos.exe" "$(winpath "$d/net")" "" 2:5020/100
    typed=$(printf '%s' "$(winpath "$d/$folder")" | iconv -f UTF-8 -t "$cp")
    run "$d/nota-dos.exe" "$d" "$typed"$'\r\n\r\nnul\r\n' /setup
    expect_eq "setup status" "$rc" 0
    run "$d/nota-dos.exe" "$d" "" "" A B 2:5020/200 Typed
    expect_eq "a run after the setup" "$rc/$out" $'0/Done.\r\n'
    expect_eq "messages in $folder" "$(msg_names "$d/$folder")" "2.msg"
    expect_eq "the stored netmail directory" \
      "$(tail -c 168 "$d/nota-dos.exe" | head -c 80 | tr -d '\0' | od -An -tx1)" \
      "$(upper "$(winpath "$d/$folder")" | iconv -f UTF-8 -t "$cp" | od -An -tx1)"
    # A name keeps its look-alike; a path that only a look-alike spells is
    # refused, though the look-alike's folder exists, and nothing changes.
    rm -f "$d/$folder"/*.msg
    run "$d/nota.exe" "$d" "" "" "${unspelled[$lang]}" Sysop 2:5020/200 S
    expect_eq "a name the code page can't spell" \
      "$(head -c 36 "$d/$folder/2.msg" | tr -d '\0' | iconv -f "$cp" -t UTF-8)" "${lookalikes[$lang]}"
    cp "$program_dir/nota-settings.exe" "$d/"
    cp "$d/nota.exe" "$work/codepage-before.exe"
    for key in netmail semaphore; do
      run "$d/nota-settings.exe" "$d" "" --set "$key=$(winpath "$d/${unspelled[$lang]}")" \
        "$(winpath "$d/nota.exe")"
      expect_eq "$key ${unspelled[$lang]}: status" "$rc" 3
      expect_eq "$key ${unspelled[$lang]}: why" "${out##*: }" $'not in the code page\r\n'
    done
    cmp -s "$d/nota.exe" "$work/codepage-before.exe" || problem "nota.exe changed"
    # The programs in a folder that the code page can't spell: setup
    # writes both back, a run reads its settings, and nota-settings opens
    # them by the name typed.
    program_copy "$d/$far/nota.exe" "$(winpath "$d/far")" "" 2:5020/100
    program_copy "$d/$far/nota-dos.exe" "$(winpath "$d/far")" "" 2:5020/100
    run "$d/$far/nota-dos.exe" "$d" $'\r\n3:4/5\r\nnul\r\n' /setup
    expect_eq "setup status in $far" "$rc/$out" "0/NetMail directory [$(winpath "$d/far")]: Your FIDO address [2:5020/100]: New mail semaphore, NUL for disable []: "
    run "$d/$far/nota.exe" "$d" "" "" A B 4/6 Far
    expect_eq "a run in $far" "$rc/$out" $'0/Done.\r\n'
    expect_eq "its origin" "$(tail -c +191 "$d/far/2.msg" 2>/dev/null | tr '\r' '\n' | sed -n 's/^.INTL //p')" \
      "3:4/6 3:4/5"
    run "$d/nota-settings.exe" "$d" "" --set origin=6:7/8 "$(winpath "$d/$far/nota.exe")"
    expect_eq "nota-settings --set in $far" "$rc/$out" "0/"
    for exe in nota.exe nota-dos.exe; do
      run "$d/nota-settings.exe" "$d" "" "$(winpath "$d/$far/$exe")"
      line=$(sed -n 3p <<<"$out")
      expect_eq "nota-settings on $far\\$exe" "$rc/$line" $'0/origin=6:7/8\r'
    done
    if [[ $lang == ja_JP ]]; then
      # A lead byte without its trail byte is no text of 932: the dialog
      # asks again, and the next answer is taken.
      run "$d/nota-dos.exe" "$d" $'\r\n\r\nZ:\\TMP\\\x83\r\nnul\r\n' /setup
      expect_eq "a semaphore cut in half" "$rc/$(grep -o 'Invalid choise' <<<"$out" | wc -l)" 0/1
    fi
    wine_env=()
    report "code pages under $lang: arguments and typed paths in $cp, a path only a look-alike spells refused, a program folder beyond it"
  done
}

# --- crashmail tosses what nota.exe writes ------------------------------------

group_crashmail() {
  can_check "crashmail tossing what nota.exe wrote" crashmail || return 0
  d=$work/peers
  crashmail_node "$d/A" "Sysop A" 2:5020/100.0 route '*:*/*.*' 2:5020/200.0
  crashmail_node "$d/B" "Sysop B" 2:5020/200.0 route '*:*/*.*' 2:5020/100.0
  program_copy "$d/nota.exe" "$(winpath "$d/A/netmail")" "" 2:5020/100
  cp "$d/nota.exe" "$d/nota-dos.exe"
  subjects=("Plain from Windows" "Crash from Windows" "DOS edition on Windows")
  run "$d/nota.exe" "$d" $'Hello Bob,\r\nfrom nota.exe.\r\n' "" Alice Bob 2:5020/200 "${subjects[0]}"
  run "$d/nota.exe" "$d" $'Second\r\n' C Alice Bob 2:5020/200 "${subjects[1]}"
  run "$d/nota-dos.exe" "$d" $'Third\r\n' P Alice Bob 2:5020/200 "${subjects[2]}"
  expect_eq "A's netmail" "$(msg_names "$d/A/netmail")" "1.msg 2.msg 3.msg 4.msg"
  run_crashmail "$d/A" SCAN || true
  hand_over_packets "$d/A" "$d/B"
  run_crashmail "$d/B" TOSS || true
  expect_eq "B's BAD area" "$(ls "$d/B/bad")" ""
  arrived=()
  for f in "$d"/B/netmail/*.msg; do
    # The subject up to its NUL: crashmail leaves its buffer behind that.
    # The rest is drained, or dd could meet a closed pipe.
    s=$(dd if="$f" bs=1 skip=72 count=72 2>/dev/null |
      { IFS= read -r -d '' s; printf '%s' "$s"; cat >/dev/null; })
    [[ -n $s ]] && arrived+=("$s")
  done
  expect_eq "subjects at B" "$(printf '%s\n' "${arrived[@]}" | sort | paste -sd '|' -)" \
    "$(printf '%s\n' "${subjects[@]}" | sort | paste -sd '|' -)"
  first=$(grep -l "${subjects[0]}" "$d"/B/netmail/*.msg | head -1) || true
  if [[ -n $first ]]; then
    tail -c +191 "$first" | tr '\r' '\n' | grep -q '^from nota.exe.$' ||
      problem "the text did not arrive: $(tail -c +191 "$first" | od -c | head -5)"
  fi
  report "crashmail at a Linux node exports and tosses three messages nota.exe and nota-dos.exe wrote"
}

# --- the groups asked for ------------------------------------------------------

if [[ $group == all ]]; then
  for group in "${groups[@]}"; do
    "group_$group"
  done
else
  "group_$group"
fi
finish
