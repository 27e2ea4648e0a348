# shellcheck shell=bash
# What the shell suites share: their report lines, the rule for what a
# machine lacks, copies of the program with settings of their own, and
# crashmail nodes. A suite sources it from its own folder:
#
#   source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
#
# One line per check:
#   ok   NAME            it passed
#   FAIL NAME            it failed; each problem follows as "  # ..."
#   skip NAME: REASON    this machine can't run it
# and last "N passed, N failed" (and ", N skipped" when any were). A suite
# ends 0 when every check passed, 1 when one failed, and 77 when it can't
# run here at all (CTest reports a skip).
#
# How a suite fails: every suite starts with `set -euo pipefail`. A check
# notes what it finds wrong as problems (problem, expect_eq) and the suite
# goes on, so one run reports every check. A command whose failure is a
# result to look at is tested where it runs (`if ...`, `... || rc=$?`,
# `... || problem ...`). Any other command that fails (a copy, a build, a
# cd, a setup step) ends the suite there and then: the trap below prints a
# FAIL line for the check in progress (or the suite) naming the command,
# its line and its status, then the closing line, and the suite ends with
# 1.
#
# check NAME FUNCTION [ARG...] runs one check: FUNCTION with the ARGs, in
# the suite's own shell (what it sets is there for the checks after it),
# then the ok or FAIL line from the problems it noted. FUNCTION notes
# problems and does not print report lines itself; it must end with
# status 0 (end it with `return 0` after a last test that may fail).

passed=0
failed=0
skipped=0
problems=()
current_check=
suite_shell=$BASHPID

# The trap of the failure policy above. It acts in the suite's own shell
# only: a subshell that stops makes the command that started it fail there.
suite_stopped() {
  local status=$1 command=$2 where=$3
  [[ $BASHPID == "$suite_shell" ]] || return 0
  trap - ERR
  fail "${current_check:-the suite}: stopped" \
    "$where: $command exited with status $status"
  finish
}
set -o errtrace
trap 'suite_stopped $? "$BASH_COMMAND" "${BASH_SOURCE[0]##*/}:$LINENO"' ERR

# check NAME FUNCTION [ARG...]: see above.
check() {
  local name=$1
  shift
  current_check=$name
  "$@"
  current_check=
  report "$name"
}

# --- report lines --------------------------------------------------------------

ok() {
  passed=$((passed + 1))
  printf 'ok   %s\n' "$1"
}

# fail NAME [DETAIL...]: the FAIL line, then the problems collected so far
# and each DETAIL, line by line.
fail() {
  local name=$1 detail
  shift
  failed=$((failed + 1))
  printf 'FAIL %s\n' "$name"
  for detail in "${problems[@]}" "$@"; do
    printf '%s\n' "$detail" | sed 's/^/  # /'
  done
  problems=()
}

skip() {
  skipped=$((skipped + 1))
  printf 'skip %s: %s\n' "$1" "$2"
}

problem() { problems+=("$1"); }

# report NAME [LOG...]: one line for the check just made, from the problems
# collected for it; a failed check shows each LOG that is not empty (named
# from $work, the suite's temporary directory, when it has one).
report() {
  local name=$1 log logs=()
  shift
  if [[ ${#problems[@]} -eq 0 ]]; then
    ok "$name"
    return
  fi
  for log in "$@"; do
    [[ -s $log ]] || continue
    logs+=("--- ${log#"${work:-}"/}" "$(cat "$log")")
  done
  fail "$name" "${logs[@]}"
}

# A value for a problem line: quoted as it stands when printable, else with
# bash's escapes.
show() {
  if [[ $1 == *[![:print:]]* ]]; then printf '%q' "$1"; else printf "'%s'" "$1"; fi
}

expect_eq() {
  [[ $2 == "$3" ]] || problem "$1: got $(show "$2"), want $(show "$3")"
}

# The closing line, which ends the suite: with 0 when no check failed, else
# with 1.
finish() {
  printf '%d passed, %d failed' "$passed" "$failed"
  [[ $skipped -eq 0 ]] || printf ', %d skipped' "$skipped"
  printf '\n'
  # What the suite's exit trap does afterwards reports nothing.
  trap - ERR
  if [[ $failed -eq 0 ]]; then exit 0; fi
  exit 1
}

# abort NAME [PROBLEM [LOG...]]: a failure that leaves nothing to go on with.
abort() {
  [[ -z ${2:-} ]] || problem "$2"
  [[ ${#problems[@]} -gt 0 ]] || problem "nothing to go on with"
  report "$1" "${@:3}"
  finish
}

# --- what this machine lacks -------------------------------------------------

# CI (CI set in the environment) installs every tool the suites use and
# runs them as root: there, whatever a check needs and lacks is a failure;
# elsewhere the check is skipped.
under_ci() { [[ -n ${CI:-} ]]; }

# missing NEED...: what this machine lacks of the NEEDs, comma-separated
# (empty when nothing): each a program on PATH, "root", or a path that
# must exist (one starting with "/").
missing() {
  local need lacking=
  for need in "$@"; do
    case $need in
      root) [[ $(id -u) -eq 0 ]] || lacking+="${lacking:+, }root" ;;
      /*) [[ -e $need ]] || lacking+="${lacking:+, }$need" ;;
      *) command -v "$need" >/dev/null || lacking+="${lacking:+, }$need" ;;
    esac
  done
  printf '%s' "$lacking"
}

# skip_suite REASON: the whole suite can't run here; it ends with 77.
skip_suite() {
  echo "skip: $1"
  exit 77
}

# need NEED...: the whole suite needs them; without one it ends here, with
# 1 under CI and skipped elsewhere.
need() {
  local lacking
  lacking=$(missing "$@")
  [[ -n $lacking ]] || return 0
  if under_ci; then
    echo "FAIL: needs $lacking"
    exit 1
  fi
  skip_suite "needs $lacking"
}

# can_check NAME NEED...: whether the check NAME can run, which needs each
# NEED; if not, it fails under CI and is skipped elsewhere.
can_check() {
  local name=$1 lacking
  shift
  lacking=$(missing "$@")
  [[ -n $lacking ]] || return 0
  if under_ci; then
    fail "$name" "CI must have $lacking"
  else
    skip "$name" "needs $lacking"
  fi
  return 1
}

# --- program copies ------------------------------------------------------------

# package_work NAME: $work, a new temporary folder, for a test that
# installs the nota package on this machine. While it is installed the test
# sets installed=1; on the way out, however the test ends, the package is
# then purged (a failed purge is a FAIL line), and $work removed.
package_work() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  installed=0
  trap purge_package_and_work EXIT
  trap 'exit 1' INT TERM HUP
}
purge_package_and_work() {
  if [[ $installed -eq 1 ]]; then
    dpkg --purge nota >"$work/purge.log" 2>&1 || {
      echo "FAIL dpkg --purge nota"
      sed 's/^/  # /' "$work/purge.log"
    }
  fi
  rm -rf "$work"
}

# wine_prefix DIR: the wine prefix the runs use, its server started (it
# keeps running for all of them, so that each starts quickly): WINEPREFIX
# as given, or a new one in DIR/prefix made ready with wineboot -i, which
# $own_prefix then names, for the caller's cleanup to stop its server.
wine_prefix() {
  if [[ -z ${WINEPREFIX:-} ]]; then
    own_prefix=$1/prefix
    export WINEPREFIX=$own_prefix
    mkdir -p "$own_prefix"
    wineserver -p
    wineboot -i >/dev/null 2>&1 || abort "wineboot -i"
  else
    wineserver -p >/dev/null 2>&1 || true
  fi
}

# winpath PATH: the Windows name of a Linux path (wine shows the root as Z:).
winpath() {
  local p=$1
  printf 'Z:%s' "${p//\//\\}"
}

# The settings trailer's size in bytes (src/settings/trailer.h holds its
# layout).
# shellcheck disable=SC2034  # for the suites
trailer_size=170

# program_copy OUT NETMAIL SEMAPHORE ORIGIN [FROM]: a copy of FROM (default
# $finished, the build's finished program) at OUT, whose trailer holds these
# settings instead of FROM's, written by the trailer tool ($trailer_tool).
# On failure the tool's message is a problem, and the status 1.
program_copy() {
  local said
  # shellcheck disable=SC2154  # the suite's
  if ! said=$("$trailer_tool" --in "${5:-$finished}" --out "$1" --replace \
      "--netmail=$2" "--semaphore=$3" "--origin=$4" 2>&1); then
    problem "nota_trailer: $said"
    return 1
  fi
}

# --- crashmail -----------------------------------------------------------------

# crashmail_node DIR SYSOP AKA [aka AKA]... [route PATTERN VIA]... [import NODE]...
#   A FidoNet node for crashmail in DIR: its directories, an empty log, a
#   netmail directory holding the 1.msg in which crashmail keeps its
#   high-water mark (it never exports that message), and DIR/crashmail.prefs.
#   The node's first AKA is its main address, for netmail and the BAD area;
#   mail whose destination matches PATTERN goes through VIA, which is a node
#   of its own; mail for each NODE of import is tossed into the netmail
#   directory (a point of this node). Netmail without text (a poll) is
#   tossed too: crashmail kills such mail unless told otherwise.
crashmail_node() {
  local dir=$1 sysop=$2 main=$3
  local akas=("$3") routes=() imports=() nodes=() via
  shift 3
  while [[ $# -gt 0 ]]; do
    case $1 in
      aka) akas+=("$2"); shift 2 ;;
      route)
        routes+=("ROUTE \"$2\" \"$3\" $main")
        [[ " ${nodes[*]} " == *" $3 "* ]] || nodes+=("$3")
        shift 3 ;;
      import) imports+=("IMPORT $2"); shift 2 ;;
      *) echo "crashmail_node: unknown word $1" >&2; return 2 ;;
    esac
  done
  mkdir -p "$dir"/{netmail,bad,inbound,insecure,outbound,tmp,createpkt,packets}
  head -c 191 /dev/zero >"$dir/netmail/1.msg"
  : >"$dir/crashmail.log"
  {
    cat <<EOF
LOGFILE "$dir/crashmail.log"
LOGLEVEL 4
STATSFILE "$dir/crashmail.stats"
INBOUND "$dir/inbound"
OUTBOUND "$dir/outbound"
TEMPDIR "$dir/tmp"
CREATEPKTDIR "$dir/createpkt"
PACKETDIR "$dir/packets"
DEFAULTZONE 2
MSG_HIGHWATER
IMPORTEMPTYNETMAIL
SYSOP "$sysop"
EOF
    for via in "${akas[@]}"; do printf 'AKA %s\nDOMAIN "fidonet"\n' "$via"; done
    for via in "${nodes[@]}"; do printf 'NODE %s "" ""\n' "$via"; done
    [[ ${#routes[@]} -eq 0 ]] || printf '%s\n' "${routes[@]}"
    printf 'NETMAIL "NETMAIL" %s MSG "%s"\n' "$main" "$dir/netmail"
    [[ ${#imports[@]} -eq 0 ]] || printf '%s\n' "${imports[@]}"
    printf 'AREA "BAD" %s MSG "%s"\n' "$main" "$dir/bad"
  } >"$dir/crashmail.prefs"
}

# run_crashmail DIR COMMAND: crashmail COMMAND (SCAN, TOSS) at the node in
# DIR; leaves this run's log lines in DIR/crashmail.last. crashmail exits 0
# after most errors, so the log decides too: lines of level "%" or "!" are
# errors, and each is a problem.
run_crashmail() {
  local dir=$1 command=$2 before rc=0
  before=$(wc -l <"$dir/crashmail.log")
  (cd "${dir%/*}" && timeout 20 crashmail SETTINGS "$dir/crashmail.prefs" "$command") \
    >"$dir/crashmail.out" 2>&1 || rc=$?
  tail -n +$((before + 1)) "$dir/crashmail.log" >"$dir/crashmail.last" 2>/dev/null || true
  [[ $rc -eq 0 ]] || problem "crashmail $command exited with $rc: $(cat "$dir/crashmail.out")"
  if grep -q '^[%!]' "$dir/crashmail.last"; then
    problem "crashmail $command logged errors: $(grep '^[%!]' "$dir/crashmail.last" | tr '\n' ' ')"
  fi
  [[ $rc -eq 0 ]]
}

crashmail_packets=0
# hand_over_packets FROM TO: puts the packets in the outbound of the node in
# FROM into the inbound of the node in TO under the 8-digit names a tosser
# takes, and empties FROM's outbound as a mailer would after sending.
hand_over_packets() {
  local from=$1 to=$2 packet
  while IFS= read -r packet; do
    crashmail_packets=$((crashmail_packets + 1))
    cp "$packet" "$to/inbound/$(printf '%08x' "$crashmail_packets").pkt"
  done < <(find "$from"/outbound* -type f -name '*.?ut' | sort)
  rm -rf "$from"/outbound* "$from"/packets/*
  mkdir -p "$from/outbound"
}
