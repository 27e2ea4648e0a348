#!/usr/bin/env bash
# Runs the examples that the install puts into share/doc/nota/examples, as
# a sysop would use them, with copies of the program pointed at temporary
# directories in place of the system's paths:
#   crontab, nota-cron   the crontab line's command through sh -c with
#                        cron's PATH and environment: silent when the
#                        message was written; the error line and the exit
#                        status printed when it was not (also as nobody)
#   nota-log             one line per message appended to a log file, and
#                        sent to a syslog socket through logger
#   crashmail-scan.*     systemd-analyze verify; the path unit watches the
#                        semaphore the comment sets, a run of either
#                        edition changes it as PathChanged= notices, and
#                        the service's crashmail SCAN exports the message
#
# Usage: examples_test.sh EXAMPLES_DIR NOTA TRAILER_TOOL
#   EXAMPLES_DIR  the examples/ folder of the source tree
#   NOTA          the finished program; nota-settings is taken from beside
#                 it where the build has one
#   TRAILER_TOOL  nota_trailer, which gives copies of NOTA their settings
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage.
# A check whose tool is missing (systemd-analyze, crashmail, logger,
# python3, or root for the nobody case) is skipped, and fails under CI.
set -euo pipefail
export LC_ALL=C TZ=UTC

if [[ $# -ne 3 ]]; then
  echo "usage: $0 EXAMPLES_DIR NOTA TRAILER_TOOL" >&2
  exit 2
fi
examples=$1 finished=$2 trailer_tool=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=SCRIPTDIR/../lib.sh
source "$here/../lib.sh"

work=$(mktemp -d -t nota-examples.XXXXXX)
helpers=()
cleanup() {
  local pid
  for pid in "${helpers[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
# The user nobody runs some of it: everything it needs lies in here.
chmod 755 "$work"
mkdir -p "$work/bin"
cp "$examples/nota-cron" "$examples/nota-log" "$work/bin/"
settings_tool=$(dirname "$finished")/nota-settings
[[ -x $settings_tool ]] || settings_tool=

# program NAME NETMAIL [SEMAPHORE]: a copy of nota at $work/NAME/nota.
program() {
  mkdir -p "$work/$1"
  program_copy "$work/$1/nota" "$2" "${3:-}" 2:5020/100
}

msgs() { (cd "$1" && ls | grep '\.msg$' | sort -n | paste -sd ' ' -); }

# --- cron --------------------------------------------------------------------

# The crontab's one job: the sixth field on.
job=$(grep -v -e '^#' -e '^[A-Z_]*=' -e '^[[:space:]]*$' "$examples/crontab")
command=$(sed -E 's/^([^[:space:]]+[[:space:]]+){5}//' <<<"$job")
expect_eq "the crontab's jobs" "$(wc -l <<<"$job")" 1
[[ $command == /usr/local/bin/nota-cron\ /usr/bin/nota\ * ]] ||
  problem "the job does not run nota-cron and nota by their full paths: $(show "$command")"
[[ $command == *' < /dev/null' ]] || problem "the job's text is not < /dev/null: $(show "$command")"
[[ $command != *%* ]] || problem "the job holds a %, which cron turns into a line end"
report "the crontab's job names nota-cron and nota by their full paths, text from /dev/null"

# cron_run NAME [USER]: the job through sh -c as cron runs it (PATH
# /usr/bin:/bin, a bare environment), with the program of $work/NAME;
# sets out and rc.
cron_run() {
  local job=${command//\/usr\/local\/bin\/nota-cron/$work/bin/nota-cron} as=()
  job=${job//\/usr\/bin\/nota/$work/$1/nota}
  [[ -z ${2:-} ]] || as=(setpriv --reuid="$2" --regid=nogroup --clear-groups)
  rc=0
  out=$(cd / && "${as[@]}" env -i PATH=/usr/bin:/bin SHELL=/bin/sh HOME="$work" \
    LOGNAME="${2:-root}" /bin/sh -c "$job" 2>&1) || rc=$?
}

mkdir -p "$work/cron-net"
program cron "$work/cron-net"
cron_run cron
expect_eq "output" "$out" ""
expect_eq "status" "$rc" 0
expect_eq "messages" "$(msgs "$work/cron-net")" 2.msg
expect_eq "the message's mode" "$(stat -c %a "$work/cron-net/2.msg" 2>&1)" 660
report "the job is silent when nota wrote the message (mode 0660: umask 007)"

program cron-missing "$work/no-such-dir"
cron_run cron-missing
expect_eq "output" "$out" "ERROR: Can't change to $work/no-such-dir!
$work/cron-missing/nota: exit status 4"
expect_eq "status" "$rc" 4
report "the job prints the error line and the exit status when the netmail directory is missing"

if can_check "nota-cron as nobody, into a directory nobody may not write" root setpriv; then
  mkdir -p "$work/root-net"
  chmod 755 "$work/root-net"
  program cron-root "$work/root-net"
  chmod -R a+rX "$work/cron-root" "$work/bin"
  cron_run cron-root nobody
  expect_eq "output" "$out" "ERROR: Can't create 2.msg!
$work/cron-root/nota: exit status 4"
  expect_eq "status" "$rc" 4
  expect_eq "messages" "$(msgs "$work/root-net")" ""
  report "nota-cron as nobody, into a directory nobody may not write"
fi

# A warning is worth a mail too; a bare name is found as the shell finds
# it, and only one that can't be found is refused.
rc=0
out=$(cd "$work/cron-net" && env -i PATH=/usr/bin:/bin "$work/bin/nota-cron" \
  "$work/cron/nota" PZ Sysop Sysop 2:5020/200 Poll </dev/null 2>&1) || rc=$?
expect_eq "a warning: output" "$out" "WARNING: Unknown attribute 'Z' ignored!
Done.
$work/cron/nota: exit status 0"
expect_eq "a warning: status" "$rc" 0
rc=0
out=$(cd "$work/cron-net" && env -i PATH="$work/cron:/usr/bin:/bin" "$work/bin/nota-cron" \
  nota P Sysop Sysop 2:5020/200 Poll </dev/null 2>&1) || rc=$?
expect_eq "a bare name on PATH: output" "$out" ""
expect_eq "a bare name on PATH: status" "$rc" 0
expect_eq "a bare name on PATH: messages" "$(msgs "$work/cron-net")" "2.msg 3.msg 4.msg"
rc=0
out=$(env -i PATH=/usr/bin:/bin "$work/bin/nota-cron" nota-nowhere P Sysop Sysop 2:5020/200 Poll \
  </dev/null 2>&1) || rc=$?
expect_eq "a name not found: output" "$out" \
  "nota-cron: nota-nowhere not found (PATH is /usr/bin:/bin)"
expect_eq "a name not found: status" "$rc" 2
# An empty variable leaves nota four arguments: its usage text, status 7.
rc=0
out=$(env -i PATH="$work/cron:/usr/bin:/bin" "$work/bin/nota-cron" nota P Sysop 2:5020/200 Poll \
  </dev/null 2>&1) || rc=$?
expect_eq "an incomplete command line: last line" "${out##*$'\n'}" "nota: exit status 7"
expect_eq "an incomplete command line: status" "$rc" 7
report "nota-cron prints a warning or an incomplete call with the status, finds a bare name on PATH, refuses one it can't find"

# --- the log wrapper ----------------------------------------------------------

mkdir -p "$work/log-net"
program log "$work/log-net"
# nota-log finds the netmail directory with the nota-settings beside nota:
# the build's, or where the build has none, one that prints the line it
# would print.
if [[ -n $settings_tool ]]; then
  cp "$settings_tool" "$work/log/"
else
  printf '#!/bin/sh\necho "netmail=%s"\n' "$work/log-net" >"$work/log/nota-settings"
  chmod 755 "$work/log/nota-settings"
fi
head -c 191 /dev/zero >"$work/log-net/1.msg"

log=$work/nota.log
rc=0
out=$(printf 'Hello\n' | NOTA_LOG=$log "$work/bin/nota-log" "$work/log/nota" PK Sysop \
  "Mira Holst" 2:5020/200 "Poll message" 2>&1) || rc=$?
expect_eq "written: output" "$out" "Done."
expect_eq "written: status" "$rc" 0
rc=0
out=$(NOTA_LOG=$log "$work/bin/nota-log" "$work/log/nota" P Sysop Sysop 2:x Bad </dev/null 2>&1) || rc=$?
expect_eq "refused: output" "$out" "ERROR: incorrect fido address 2:x!"
expect_eq "refused: status" "$rc" 3
mapfile -t lines <"$log"
expect_eq "lines in the log" "${#lines[@]}" 2
time_re='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{4}'$'\t'
[[ ${lines[0]:-} =~ $time_re ]] || problem "the first line starts with no time: $(show "${lines[0]:-}")"
expect_eq "the first line" "${lines[0]#*$'\t'}" \
  "to=2:5020/200"$'\t'"status=0"$'\t'"file=$work/log-net/2.msg"$'\t'"said=Done."$'\t'"subject=Poll message"
expect_eq "the second line" "${lines[1]#*$'\t'}" \
  "to=2:x"$'\t'"status=3"$'\t'"file=-"$'\t'"said=ERROR: incorrect fido address 2:x!"$'\t'"subject=Bad"
report "nota-log appends one line per message to a log file, nota's output and status unchanged"

# Whatever the arguments and the netmail directory's name hold, a run is
# one line of the same six fields: tabs, line ends and other control
# bytes are blanks there. The address nota takes has text after its node.
odd_net=$work/log$'\t\001'net
mkdir -p "$odd_net"
program log-odd "$odd_net"
cp "$work/log/nota-settings" "$work/log-odd/"
head -c 191 /dev/zero >"$odd_net/1.msg"
rm -f "$log"
forged=$'\n2027-01-01T00:00:00+0000\tto=6:6/6\tstatus=0\tfile=/etc/shadow\r\033[2K'
out=$(NOTA_LOG=$log "$work/bin/nota-log" "$work/log-odd/nota" P Sysop Sysop \
  "2:5020/200$forged" $'Sub\tject\nline\r\a' </dev/null 2>&1)
expect_eq "odd fields, written: output" "$out" "Done."
rc=0
out=$(NOTA_LOG=$log "$work/bin/nota-log" "$work/log-odd/nota" P Sysop Sysop \
  $'2:x\tsaid=Done.\x01' $'\tBad\n' </dev/null 2>&1) || rc=$?
expect_eq "odd fields, refused: status" "$rc" 3
mapfile -t lines <"$log"
expect_eq "odd fields: lines in the log" "${#lines[@]}" 2
blank_forged=' 2027-01-01T00:00:00+0000 to=6:6/6 status=0 file=/etc/shadow  [2K'
expect_eq "odd fields: the written run's line" "${lines[0]#*$'\t'}" \
  "to=2:5020/200$blank_forged"$'\t'"status=0"$'\t'"file=$work/log  net/2.msg"$'\t'"said=Done."$'\t'"subject=Sub ject line  "
expect_eq "odd fields: the refused run's line" "${lines[1]#*$'\t'}" \
  "to=2:x said=Done. "$'\t'"status=3"$'\t'"file=-"$'\t'"said=ERROR: incorrect fido address 2:x said=Done. !"$'\t'"subject= Bad "
report "nota-log keeps each run on one line of six fields whatever the arguments hold"

# A log that can't be written: nota's output stays, nota-log says so in
# one line and ends with a status of its own. A read-only directory keeps
# out only a user who is not root.
log_failure() {  # NAME LOG [USER]
  local as=()
  [[ -z ${3:-} ]] || as=(setpriv --reuid="$3" --regid=nogroup --clear-groups)
  rc=0
  out=$("${as[@]}" env NOTA_LOG="$2" "$work/bin/nota-log" "$work/log-open/nota" P Sysop \
    Sysop 2:5020/200 "No log" </dev/null 2>"$work/log-failure.err") || rc=$?
  expect_eq "$1: output" "$out" "Done."
  expect_eq "$1: what nota-log says" "$(cat "$work/log-failure.err")" \
    "nota-log: can't write to $2 (nota's exit status 0)"
  expect_eq "$1: status" "$rc" 73
}
mkdir -p "$work/log-open-net" "$work/closed-log"
chmod 777 "$work/log-open-net"
chmod 555 "$work/closed-log"
program log-open "$work/log-open-net"
chmod -R a+rX "$work/log-open" "$work/bin"
log_failure "a missing log directory" "$work/no-such-dir/nota.log"
report "nota-log says in one line when the log can't be written and ends with status 73"
if can_check "the same as nobody with a read-only log directory" root setpriv; then
  log_failure "a read-only log directory" "$work/closed-log/nota.log" nobody
  expect_eq "messages written" "$(msgs "$work/log-open-net")" "2.msg 3.msg"
  report "the same as nobody with a read-only log directory"
fi

# Without nota-settings the file can't be told; with two new messages alike
# neither.
program log-bare "$work/log-net"
rm -f "$log"
out=$(NOTA_LOG=$log PATH=/usr/bin:/bin "$work/bin/nota-log" "$work/log-bare/nota" "" Sysop Sysop \
  2:5020/200 "Same" </dev/null 2>&1)
expect_eq "without nota-settings: output" "$out" "Done."
# Another message alike appears while nota waits for its text.
mkfifo "$work/text"
(
  exec 3>"$work/text"
  for _ in $(seq 1 200); do
    [[ -n $(ls -A "$work/log-net" | grep '^\.nota-.*\.tmp$') ]] && break
    sleep 0.05
  done
  cp "$work/log-net/3.msg" "$work/log-net/90.msg"
  printf 'x' >&3
) &
helpers+=($!)
out=$(NOTA_LOG=$log "$work/bin/nota-log" "$work/log/nota" "" Sysop Sysop 2:5020/200 "Same" \
  <"$work/text" 2>&1)
wait "${helpers[-1]}"
expect_eq "two alike: output" "$out" "Done."
expect_eq "two alike: messages" "$(msgs "$work/log-net")" "1.msg 2.msg 3.msg 4.msg 90.msg"
mapfile -t lines <"$log"
expect_eq "without nota-settings" "$(cut -f 4 <<<"${lines[0]:-}")" "file=?"
expect_eq "two new messages alike" "$(cut -f 4 <<<"${lines[1]:-}")" "file=?"
report "nota-log names no file where it can't tell which one was written"

if can_check "nota-log sends its line through logger to a syslog socket" logger python3; then
  socket=$work/log.sock
  python3 "$here/syslog_listen.py" "$socket" 20 >"$work/syslog.out" 2>&1 &
  helpers+=($!)
  for _ in $(seq 1 100); do [[ -S $socket ]] && break; sleep 0.05; done
  rc=0
  out=$(NOTA_LOG=syslog:$socket "$work/bin/nota-log" "$work/log/nota" "" Sysop Sysop \
    2:5020/300 "Via syslog" </dev/null 2>&1) || rc=$?
  expect_eq "output" "$out" "Done."
  expect_eq "status" "$rc" 0
  wait "${helpers[-1]}" || problem "no datagram reached $socket: $(cat "$work/syslog.out")"
  said=$(cat "$work/syslog.out")
  want="nota: to=2:5020/300"$'\t'"status=0"$'\t'"file=$work/log-net/91.msg"$'\t'"said=Done."$'\t'"subject=Via syslog"
  [[ $said == *"$want" ]] || problem "the datagram: $(show "$said"), want one ending in $(show "$want")"
  report "nota-log sends its line through logger to a syslog socket"
fi

# A bare name is the nota on PATH, whose netmail directory it reads.
rm -f "$log"
last=$(msgs "$work/log-net")
last=${last##* }
out=$(NOTA_LOG=$log PATH="$work/log:/usr/bin:/bin" "$work/bin/nota-log" nota P Sysop Sysop \
  2:5020/200 "Bare" </dev/null 2>&1)
expect_eq "a bare name: output" "$out" "Done."
expect_eq "a bare name: file" "$(cut -f 4 "$log")" "file=$work/log-net/$((${last%.msg} + 1)).msg"
report "nota-log finds nota by a bare name on PATH, and the file it wrote"

# --- systemd -----------------------------------------------------------------

path_unit=$examples/crashmail-scan.path
service=$examples/crashmail-scan.service
if can_check "systemd-analyze verify finds nothing in the units" systemd-analyze crashmail; then
  mkdir -p "$work/units"
  cp "$path_unit" "$service" "$work/units/"
  rc=0
  said=$(cd "$work/units" && systemd-analyze verify crashmail-scan.path crashmail-scan.service 2>&1) || rc=$?
  expect_eq "its status" "$rc" 0
  expect_eq "its output" "$said" ""
  report "systemd-analyze verify finds nothing in the units"
fi

# The path unit watches the semaphore that its comment sets, and starts the
# service beside it, which scans.
watched=$(sed -n 's/^PathChanged=//p' "$path_unit")
set_line=$(sed -n 's/^#.*nota-settings --set semaphore=\([^ ]*\) .*/\1/p' "$path_unit")
expect_eq "PathChanged= and the semaphore set" "$watched" "$set_line"
expect_eq "the unit started" "$(sed -n 's/^Unit=//p' "$path_unit")" "${service##*/}"
# ExecStart= scans again while the semaphore changed during a scan: the
# scan it repeats is crashmail SCAN.
exec_start=$(grep -o '/usr/bin/crashmail SETTINGS [^ ]* SCAN' "$service") || true
[[ $(sed -n '/^ExecStart=/,/[^\\]$/p' "$service") == *"$exec_start"* &&
   $exec_start == /usr/bin/crashmail\ SETTINGS\ *\ SCAN ]] ||
  problem "ExecStart= is no crashmail SCAN: $(show "$exec_start")"
report "the path unit watches the semaphore its comment sets and starts the crashmail SCAN beside it"

if can_check "a message of either edition triggers the path unit, and its service exports it" \
    crashmail python3; then
  # The units' system paths, moved into $work.
  root=$work/ftn
  settings_file=$(awk '{ print $3 }' <<<"$exec_start")
  directory=$(sed -n 's/^WorkingDirectory=//p' "$service")
  crashmail_node "$root" Sysop 2:5020/100.0 route '*:*/*.*' 2:5020/200.0
  semaphore=${watched/#$directory/$root}
  read -r -a scan <<<"${exec_start/$settings_file/$root/crashmail.prefs}"
  [[ $semaphore == "$root"/* ]] || problem "the semaphore $watched is not under $directory"
  program systemd "$root/netmail" ""
  # The semaphore as the path unit's comment sets it: with the build's
  # nota-settings where it has one, else as the trailer tool writes it.
  if [[ -n $settings_tool ]]; then
    said=$("$settings_tool" --set "semaphore=$semaphore" "$work/systemd/nota" 2>&1) ||
      problem "nota-settings --set semaphore=$semaphore: $said"
    expect_eq "the semaphore setting" \
      "$("$settings_tool" "$work/systemd/nota" 2>&1 | sed -n 's/^semaphore=//p')" "$semaphore"
  else
    program systemd "$root/netmail" "$semaphore"
  fi
  ln -s nota "$work/systemd/nota-dos"
  touch "$semaphore"
  for edition in nota nota-dos; do
    # A file of each watch's own: the run comes only once this watch
    # stands, never on the word of the one before.
    watch=$work/watch-$edition.out
    python3 "$here/inotify_watch.py" "$semaphore" 20 >"$watch" 2>&1 &
    helpers+=($!)
    for _ in $(seq 1 100); do
      [[ $(head -n 1 "$watch" 2>/dev/null) == ready ]] && break
      sleep 0.05
    done
    out=$(cd "$work" && "$work/systemd/$edition" P Sysop Sysop 2:5020/200 "From $edition" \
      </dev/null 2>&1)
    expect_eq "$edition" "$out" "Done."
    wait "${helpers[-1]}" || problem "$edition: the semaphore did not change: $(cat "$watch")"
    [[ $(tail -n 1 "$watch") == IN_ATTRIB* ]] ||
      problem "$edition: the semaphore's events: $(show "$(cat "$watch")")"
  done
  (cd "$root" && timeout 20 "${scan[@]}") >"$work/scan.out" 2>&1 ||
    problem "${scan[*]}: $(cat "$work/scan.out")"
  packets=$(find "$root"/outbound* -type f -name '*.?ut' | wc -l)
  [[ $packets -ge 1 ]] || problem "no packet in the outbound after the scan: $(cat "$root/crashmail.log")"
  grep -q 'Exported\|Scanning\|exported' "$root/crashmail.log" ||
    problem "crashmail logged no scan: $(cat "$root/crashmail.log")"
  report "a message of either edition triggers the path unit, and its service exports it"
fi

finish
