#!/usr/bin/env bash
# Sends netmail written by nota through real FidoNet software.
#
# Two systems live in a temporary directory: node A (2:5020/100, with the
# point 2:5020/100.3 writing through it) and node B (2:5020/200, also
# 1:234/5, with the point 2:5020/200.7 importing there). nota writes a
# message into A's netmail directory, crashmail SCAN at A exports it into a
# BSO packet, crashmail TOSS at B imports it, and the test reads B's message
# file back field by field. The last two rounds carry the packets with two
# binkd instances on 127.0.0.1 instead of copying them.
#
# Usage: peers_test.sh NOTA TRAILER_TOOL
#   NOTA          the finished program, settings trailer included
#   TRAILER_TOOL  nota_trailer, which points copies of NOTA at node A
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage,
# 77 when crashmail, binkd or python3 (for free ports) is not installed
# (CTest reports a skip; under CI, where they must be, that is 1).
set -euo pipefail
export LC_ALL=C TZ=UTC

if [[ $# -ne 2 ]]; then
  echo "usage: $0 NOTA TRAILER_TOOL" >&2
  exit 2
fi
finished=$1
trailer_tool=$2

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

need crashmail binkd python3

work=$(mktemp -d -t nota-peers.XXXXXX)
server_pids=()
cleanup() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ -n ${NOTA_PEERS_KEEP:-} ]]; then
    echo "kept $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

A=$work/A
B=$work/B
mkdir -p "$work/files" "$work/bin/node" "$work/bin/point"
attachment=$work/files/report.txt
printf 'Quarterly report\nbytes \xe4\xf6\xfc\n' >"$attachment"

netmail_a=$A/netmail
semaphore_a=$A/newmail.sem
if [[ ${#netmail_a} -gt 79 || ${#semaphore_a} -gt 79 || ${#attachment} -gt 71 ]]; then
  abort "setup" "temporary directory $work is too long for the netmail and subject fields; set TMPDIR to a shorter directory"
fi

# --- NOTA copies pointed at node A -------------------------------------------

if [[ ! -f $finished ]]; then
  abort "setup" "no program at $finished"
fi
if ! program_copy "$work/bin/node/nota" "$netmail_a" "$semaphore_a" 2:5020/100.0 ||
  ! program_copy "$work/bin/point/nota" "$netmail_a" "$semaphore_a" 2:5020/100.3; then
  abort "setup: configure copies of nota for 2:5020/100 and 2:5020/100.3"
fi
ln -s nota "$work/bin/node/nota-dos"
ok "setup: copies of nota for 2:5020/100, 2:5020/100.3 and the DOS edition"

declare -A nota_prog=(
  [node]=$work/bin/node/nota
  [point]=$work/bin/point/nota
  [dos]=$work/bin/node/nota-dos
)
declare -A nota_origin=([node]=2:5020/100.0 [point]=2:5020/100.3 [dos]=2:5020/100.0)

# --- crashmail at both nodes -------------------------------------------------

# A sends zone 1 through 1:234/5, the rest through B. B is also 1:234/5 and
# imports mail for its point.
crashmail_node "$A" "Sysop A" 2:5020/100.0 \
  route '1:*/*.*' 1:234/5.0 route '*:*/*.*' 2:5020/200.0
crashmail_node "$B" "Sysop B" 2:5020/200.0 aka 1:234/5.0 \
  route '*:*/*.*' 2:5020/100.0 import 2:5020/200.7

# --- reading message files ---------------------------------------------------

# The field up to its first NUL: crashmail leaves whatever was in its buffer
# behind the NUL.
field_text() {
  dd if="$1" bs=1 skip="$2" count="$3" 2>/dev/null |
    { IFS= read -r -d '' s || true; printf '%s' "$s"; }
}

field_u16() {
  local lo hi
  read -r lo hi < <(od -An -tu1 -j "$2" -N2 "$1")
  echo $((lo + 256 * hi))
}

# Everything behind the 190-byte header up to the terminating NUL.
message_body() {
  local b
  b=$(tail -c +191 "$1" | { IFS= read -r -d '' s || true; printf '%s.' "$s"; cat >/dev/null; })
  printf '%s' "${b%.}"
}

# split_body BODY: the control lines in front (kludge_head, without their
# 0x01 and CR), the text, and the control lines crashmail appends (kludge_tail).
split_body() {
  local rest=$1 line
  kludge_head=()
  while [[ $rest == $'\x01'*$'\r'* ]]; do
    line=${rest%%$'\r'*}
    kludge_head+=("${line#$'\x01'}")
    rest=${rest#*$'\r'}
  done
  # Without text, crashmail's Via line follows the control lines directly.
  if [[ -z $rest ]]; then
    while [[ ${#kludge_head[@]} -gt 0 && ${kludge_head[-1]} == "Via "* ]]; do
      rest=$'\x01'"${kludge_head[-1]}"$'\r'"$rest"
      unset 'kludge_head[-1]'
    done
  fi
  body_text=${rest%%$'\x01'*}
  rest=${rest:${#body_text}}
  kludge_tail=()
  while [[ -n $rest ]]; do
    line=${rest%%$'\r'*}
    kludge_tail+=("${line#$'\x01'}")
    [[ $rest == *$'\r'* ]] && rest=${rest#*$'\r'} || rest=
  done
}

msg_numbers() {
  local f
  for f in "$1"/*.msg; do
    f=${f##*/}
    echo "${f%.msg}"
  done | sort -n
}

highest_msg() { msg_numbers "$1" | tail -n 1; }

outbound_files() {
  (cd "$1" && find . -path './outbound*' -type f | sed 's#^\./##' | sort | paste -sd ' ' -)
}

inbound_packets() { find "$1/inbound" -maxdepth 1 -type f -name '*.pkt' | wc -l; }

# --- the cases ---------------------------------------------------------------

long_line="A line longer than one read of the copy:"
for i in 1 2 3 4 5 6; do long_line+=" $i-0123456789"; done
declare -A texts=(
  [lines]=$'Hello Bob,\n\nUmlauts \xe4\xf6\xfc \xc4\xd6\xdc \xdf, box \xb0\xb1\xb2\xdb, edges \x80 \xff.\n'"$long_line"$'\n-- Alice\n'
  [noeol]=$'Two lines,\nthe last without a line feed'
  [crlf]=$'Lines ending\r\nin CR LF \xe9\r\n'
  [empty]=''
)

full_name=$'J\xf6rg Sch\xfctz-Langename Oberhausen Ruhr'   # 37 bytes
full_subject="A subject that is longer than the 71 bytes the subject field of a message holds"   # 79 bytes

# name|nota|attributes|from|to|address|destination|subject|text|attribute at B|A's outbound|subject at B
#
# The attribute column is what crashmail stores at B: it keeps private,
# crash, file attach, hold and both receipt bits, drops kill/sent, file
# request and local, and adds sent. Hold beats crash in the flavour, and a
# file attach goes direct.
cases=(
  "plain|node||Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|Plain netmail|lines|0x0008|outbound/139c00c8.out|"
  "private kill/sent|node|PK|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|Private one|lines|0x0009|outbound/139c00c8.out|"
  "crash|node|C|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|Crash mail|lines|0x000A|outbound/139c00c8.cut|"
  "hold|node|H|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|Hold mail|lines|0x0208|outbound/139c00c8.hut|"
  "crash and hold|node|ch|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|Crash and hold|lines|0x020A|outbound/139c00c8.hut|"
  "file attach|node|A|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|$attachment|lines|0x0018|outbound/139c00c8.dlo outbound/139c00c8.dut|report.txt"
  "file request|node|F|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|FILES|empty|0x0008|outbound/139c00c8.out|"
  "receipts|node|QR|Alice Sender|Bob Receiver|5020/200|2:5020/200.0|Receipt please|lines|0x3008|outbound/139c00c8.out|"
  "FLAGS line|node|DTEU|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|With flags|lines|0x0008|outbound/139c00c8.out|"
  "point recipient|node|P|Alice Sender|Bob's Point|2:5020/200.7|2:5020/200.7|To a point|lines|0x0009|outbound/139c00c8.out|"
  "point sender|point||Pat Point|Bob Receiver|2:5020/200|2:5020/200.0|From a point|noeol|0x0008|outbound/139c00c8.out|"
  "point to point|point|P|Pat Point|Bob's Point|2:5020/200.7|2:5020/200.7|Point to point|lines|0x0009|outbound/139c00c8.out|"
  "inter-zone|node||Alice Sender|Zoe Zone One|1:234/5|1:234/5.0|Across zones|lines|0x0008|outbound.001/00ea0005.out|"
  "DOS edition|dos|P|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|DOS edition|crlf|0x0009|outbound/139c00c8.out|"
  "full fields|node||$full_name|$full_name|2:5020/200|2:5020/200.0|$full_subject|lines|0x0008|outbound/139c00c8.out|"
)

# Cases carried by binkd: the first round is held for pickup, the second is
# sent when A calls B.
binkd_hold=(
  "binkd hold|node|H|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|Held for pickup|lines|0x0208|outbound/139c00c8.hut|"
)
binkd_send=(
  "binkd normal|node|P|Alice Sender|Bob's Point|2:5020/200.7|2:5020/200.7|Normal by binkd|lines|0x0009|outbound/139c00c8.out|"
  "binkd crash|point|C|Pat Point|Bob Receiver|2:5020/200|2:5020/200.0|Crash by binkd|noeol|0x000A|outbound/139c00c8.cut|"
  "binkd file attach|node|A|Alice Sender|Bob Receiver|2:5020/200|2:5020/200.0|$attachment|lines|0x0018|outbound/139c00c8.dlo outbound/139c00c8.dut|report.txt"
  "binkd inter-zone|node||Alice Sender|Zoe Zone One|1:234/5|1:234/5.0|Zone one by binkd|lines|0x0008|outbound.001/00ea0005.out|"
)

load_case() {
  IFS='|' read -r c_name c_prog c_attrs c_from c_to c_addr c_dest c_subject c_text \
    c_attr c_outbound c_subject_b <<<"$1"
  [[ -n $c_subject_b ]] || c_subject_b=${c_subject:0:71}
}

# The MSGID serial of each message nota wrote, in the order written.
written_serials=()

# The moment a header's date field shows (TZ=UTC, years 2000 to 2099).
date_moment() {
  local day month year time
  read -r day month year time <<<"$1"
  date -u -d "$day $month 20$year $time" +%s
}

# write_with_nota CASE: runs NOTA; sets a_file to the message it wrote.
write_with_nota() {
  load_case "$1"
  local before want out rc=0
  before=$(msg_numbers "$A/netmail")
  want=$(($(highest_msg "$A/netmail") + 1)).msg
  (cd "$work" && printf '%s' "${texts[$c_text]}" |
    "${nota_prog[$c_prog]}" "$c_attrs" "$c_from" "$c_to" "$c_addr" "$c_subject" \
      >"$work/nota.out") || rc=$?
  out=$(cat "$work/nota.out"; printf .)
  out=${out%.}
  expect_eq "exit status" "$rc" 0
  expect_eq "output" "$out" $'Done.\n'
  expect_eq "new files in A's netmail" \
    "$(comm -13 <(printf '%s\n' "$before" | sort) <(msg_numbers "$A/netmail" | sort) | paste -sd ' ' -)" \
    "${want%.msg}"
  a_file=$A/netmail/$want
  [[ -f $a_file ]] &&
    written_serials+=("$(message_body "$a_file" | tr '\r' '\n' |
      sed -n 's/^.MSGID: [^ ]* \([0-9A-F]\{8\}\)$/\1/p')")
  report "$c_name: nota $(show "$c_attrs") to $c_addr writes $want"
}

# check_export CASE...: after one crashmail SCAN at A, every message of the
# CASEs is marked sent and the outbound holds exactly the packets named.
check_export() {
  local c files packets=() want a_msg attr
  for c in "$@"; do
    load_case "$c"
    read -r -a files <<<"$c_outbound"
    packets+=("${files[@]}")
  done
  want=$(printf '%s\n' "${packets[@]}" | sort -u | paste -sd ' ' -)
  expect_eq "A's outbound" "$(outbound_files "$A")" "$want"
  for a_msg in "${a_files[@]}"; do
    grep -q "Exporting message #$(basename "$a_msg" .msg) " "$A/crashmail.last" ||
      problem "crashmail did not export $(basename "$a_msg")"
    attr=$(field_u16 "$a_msg" 186)
    (((attr & 0x0008) != 0)) || problem "$(basename "$a_msg") at A has no sent bit after the scan"
  done
  check_flow_files
}

# A file attach travels as a copy that the flow file sends and then deletes.
check_flow_files() {
  local flow line path
  for flow in "$A"/outbound/*.?lo; do
    [[ -e $flow ]] || continue
    while IFS= read -r line; do
      path=${line#[\^#~]}
      if [[ ! -f $path ]]; then
        problem "${flow##*/} names $(show "$line"), which does not exist"
      elif ! cmp -s "$path" "$attachment"; then
        problem "${flow##*/} sends $path, which is not the attached file"
      fi
    done <"$flow"
  done
}

hex16() { printf '0x%04X' "$1"; }

# check_arrival CASE B_FILE A_FILE: the message crashmail imported at B.
check_arrival() {
  load_case "$1"
  local b_file=$2 a_file=$3 label="$c_name at B"
  local origin=${nota_origin[$c_prog]} oz on of op dz dn dd dp
  IFS=':/.' read -r oz on of op <<<"$origin"
  IFS=':/.' read -r dz dn dd dp <<<"$c_dest"

  expect_eq "from" "$(field_text "$b_file" 0 36)" "${c_from:0:35}"
  expect_eq "to" "$(field_text "$b_file" 36 36)" "${c_to:0:35}"
  expect_eq "subject" "$(field_text "$b_file" 72 72)" "$c_subject_b"
  expect_eq "date (as nota wrote it)" "$(field_text "$b_file" 144 20)" "$(field_text "$a_file" 144 20)"
  report "$label: names, subject and date"

  expect_eq "attribute" "$(hex16 "$(field_u16 "$b_file" 186)")" "$c_attr"
  report "$label: attribute $c_attr"

  # The header holds net and node only; crashmail puts the zones and points
  # it read from INTL, FMPT and TOPT into the header's reserved words.
  expect_eq "dest net/node" "$(field_u16 "$b_file" 174)/$(field_u16 "$b_file" 166)" "$dn/$dd"
  expect_eq "orig net/node" "$(field_u16 "$b_file" 172)/$(field_u16 "$b_file" 168)" "$on/$of"
  expect_eq "zones and points crashmail read" \
    "$(field_u16 "$b_file" 176):$(field_u16 "$b_file" 178) .$(field_u16 "$b_file" 180) .$(field_u16 "$b_file" 182)" \
    "$dz:$oz .$dp .$op"
  report "$label: addresses $origin -> $c_dest"

  local body a_body msgid serial i want_head=() flags=
  body=$(message_body "$b_file"; printf .)
  body=${body%.}
  a_body=$(message_body "$a_file"; printf .)
  a_body=${a_body%.}
  split_body "$a_body"
  local a_msgid=${kludge_head[1]:-}
  split_body "$body"

  want_head=("INTL $dz:$dn/$dd $oz:$on/$of")
  msgid="MSGID: $oz:$on/$of"
  [[ $op == 0 ]] || msgid+=".$op"
  want_head+=("$msgid")
  [[ $op == 0 ]] || want_head+=("FMPT $op")
  [[ $dp == 0 ]] || want_head+=("TOPT $dp")
  [[ ${c_attrs^^} != *D* ]] || flags+=" DIR"
  [[ ${c_attrs^^} != *T* ]] || flags+=" TFS"
  [[ ${c_attrs^^} != *E* ]] || flags+=" KFS"
  [[ ${c_attrs^^} != *U* ]] || flags+=" FPU"
  [[ -z $flags ]] || want_head+=("FLAGS$flags")

  expect_eq "number of control lines" "${#kludge_head[@]}" "${#want_head[@]}"
  for i in "${!want_head[@]}"; do
    if [[ $i -eq 1 ]]; then
      if [[ ${kludge_head[1]:-} =~ ^"$msgid "([0-9A-F]{8})$ ]]; then
        serial=${BASH_REMATCH[1]}
        # The message time, or counted on from it by runs in the same
        # second before.
        local ahead=$((16#$serial - $(date_moment "$(field_text "$b_file" 144 20)")))
        ((ahead >= 0 && ahead < ${#written_serials[@]})) ||
          problem "MSGID serial $serial is $ahead seconds from the date field"
      else
        problem "control line 2: got $(show "${kludge_head[1]:-}"), want $(show "$msgid XXXXXXXX")"
      fi
      expect_eq "MSGID (as nota wrote it)" "${kludge_head[1]:-}" "$a_msgid"
    else
      expect_eq "control line $((i + 1))" "${kludge_head[$i]:-}" "${want_head[$i]}"
    fi
  done
  report "$label: control lines ${want_head[*]%%[: ]*}"

  # NOTA stores each line feed as CR and drops the CRs it reads; crashmail
  # ends a text that lacks a final CR with one, then adds its Via line.
  local want_text=${texts[$c_text]//$'\r'/}
  want_text=${want_text//$'\n'/$'\r'}
  [[ -z $want_text || $want_text == *$'\r' ]] || want_text+=$'\r'
  expect_eq "text" "$body_text" "$want_text"
  if [[ ${#kludge_tail[@]} -ne 1 || ${kludge_tail[0]} != "Via 2:5020/100 @"* ]]; then
    problem "after the text: got $(show "${kludge_tail[*]:-}"), want crashmail's one Via line"
  fi
  [[ ${#problems[@]} -eq 0 ]] || problem "A's message body: $(show "$a_body")"
  report "$label: text"
}

# new_b_messages BEFORE: the files added to B's netmail since BEFORE (a
# newline-separated list of numbers).
new_b_messages() {
  comm -13 <(printf '%s\n' "$1" | sort) <(msg_numbers "$B/netmail" | sort) |
    sort -n | sed "s#^#$B/netmail/#; s#\$#.msg#"
}

# find_by_subject SUBJECT FILE...: the one FILE whose subject is SUBJECT.
find_by_subject() {
  local subject=$1 f
  shift
  for f in "$@"; do
    if [[ $(field_text "$f" 72 72) == "$subject" ]]; then
      echo "$f"
      return 0
    fi
  done
  return 1
}

# toss_at_B NAME COUNT: crashmail TOSS at B brings in COUNT messages and
# leaves nothing in BAD or in B's outbound; sets b_files.
toss_at_B() {
  local name=$1 count=$2 before
  before=$(msg_numbers "$B/netmail")
  run_crashmail "$B" TOSS || true
  mapfile -t b_files < <(new_b_messages "$before")
  expect_eq "new messages in B's netmail" "${#b_files[@]}" "$count"
  expect_eq "B's BAD area" "$(ls "$B/bad")" ""
  expect_eq "B's outbound (nothing routed back)" "$(outbound_files "$B")" ""
  expect_eq "packets left in B's inbound" "$(inbound_packets "$B")" 0
  report "$name" "$B/crashmail.last"
}

# --- crashmail, one message at a time ----------------------------------------

for c in "${cases[@]}"; do
  write_with_nota "$c"
  [[ -f $a_file ]] || continue
  a_files=("$a_file")
  run_crashmail "$A" SCAN || true
  check_export "$c"
  report "$c_name: crashmail SCAN exports it as $c_outbound" "$A/crashmail.last"
  hand_over_packets "$A" "$B"
  toss_at_B "$c_name: crashmail TOSS imports one message at B" 1
  [[ ${#b_files[@]} -eq 1 ]] || continue
  check_arrival "$c" "${b_files[0]}" "$a_file"
done

# --- binkd between the two nodes ---------------------------------------------

read -r port_a port_b < <(python3 -c '
import socket
a = socket.socket(); a.bind(("127.0.0.1", 0))
b = socket.socket(); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])')
session_password=nota-test-5020

binkd_common() {
  local d=$1 name=$2 port=$3
  cat <<EOF
domain fidonet $d/outbound 2
sysname "Node $name"
sysop "Sysop $name"
location "test"
nodeinfo TCP,BINKP
log $d/binkd.log
loglevel 4
conlog 0
inbound $d/inbound
inbound-nonsecure $d/insecure
listen 127.0.0.1:$port
maxclients 1
EOF
}
{
  binkd_common "$A" A "$port_a"
  cat <<EOF
address 2:5020/100@fidonet
node 2:5020/200@fidonet 127.0.0.1:$port_b $session_password
node 1:234/5@fidonet 127.0.0.1:$port_b $session_password
EOF
} >"$A/binkd.cfg"
{
  binkd_common "$B" B "$port_b"
  cat <<EOF
address 2:5020/200@fidonet 1:234/5@fidonet
node 2:5020/100@fidonet 127.0.0.1:$port_a $session_password
EOF
} >"$B/binkd.cfg"

start_server() {
  local d=$1 i
  timeout 100 binkd -s "$d/binkd.cfg" >"$d/binkd.console" 2>&1 &
  server_pids+=($!)
  for ((i = 0; i < 200; i++)); do
    grep -q 'servmgr listen on' "$d/binkd.log" 2>/dev/null && return 0
    kill -0 "${server_pids[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

# run_client NODE_DIR [BINKD_OPTION...]: one client pass that calls what
# the outbound asks for and ends when the queue is empty.
run_client() {
  local d=$1 rc=0
  shift
  timeout 30 binkd "$@" -p -c "$d/binkd.cfg" >>"$d/binkd.console" 2>&1 || rc=$?
  [[ $rc -eq 0 ]] || problem "binkd client at ${d##*/} exited with $rc"
}

logs=("$A/binkd.log" "$B/binkd.log" "$A/binkd.console" "$B/binkd.console")
if start_server "$A" && start_server "$B"; then
  ok "binkd: servers for A and B listen on 127.0.0.1:$port_a and :$port_b"
else
  abort "binkd: servers for A and B listen on 127.0.0.1" "a server did not start" "${logs[@]}"
fi

binkd_cases=("${binkd_hold[@]}" "${binkd_send[@]}")
a_by_case=()

# write_round CASE...: NOTA writes the messages of one round into A's
# netmail; sets a_files. Without all of them the round has nothing to carry.
write_round() {
  local c missing=0
  a_files=()
  for c in "$@"; do
    write_with_nota "$c"
    [[ -f $a_file ]] || missing=1
    a_files+=("$a_file")
    a_by_case+=("$a_file")
  done
  [[ $missing -eq 0 ]] || abort "binkd: stopped" "nota did not write the messages to carry"
}

# Round 1: held mail stays at A until B comes for it.
write_round "${binkd_hold[@]}"
run_crashmail "$A" SCAN || true
check_export "${binkd_hold[@]}"
report "binkd hold: crashmail SCAN exports it as outbound/139c00c8.hut" "$A/crashmail.last"

run_client "$A"
expect_eq "A's outbound after A's client pass" "$(outbound_files "$A")" "outbound/139c00c8.hut"
expect_eq "packets in B's inbound" "$(inbound_packets "$B")" 0
report "binkd hold: A does not call B for held mail" "${logs[@]}"

run_client "$B" -P 2:5020/100@fidonet
expect_eq "A's outbound after B polled A" "$(outbound_files "$A")" ""
expect_eq "packets in B's inbound" "$(inbound_packets "$B")" 1
report "binkd hold: B polls A and picks the packet up" "${logs[@]}"

# Round 2: A calls B with normal, crash, direct and zone 1 mail.
write_round "${binkd_send[@]}"
run_crashmail "$A" SCAN || true
check_export "${binkd_send[@]}"
report "binkd: one crashmail SCAN exports four messages by flavour and zone" "$A/crashmail.last"

# B's inbound then holds round 1's packet and one packet per flavour and zone.
run_client "$A"
expect_eq "A's outbound after the call" "$(outbound_files "$A")" ""
expect_eq "packets in B's inbound" "$(inbound_packets "$B")" 5
if ! cmp -s "$B/inbound/report.txt" "$attachment"; then
  problem "the attached file did not arrive intact in B's inbound"
fi
expect_eq "files from an insecure session" "$(ls "$B/insecure")" ""
report "binkd: A calls B, B receives the packets and the attached file" "${logs[@]}"

for pid in "${server_pids[@]}"; do
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
server_pids=()

expect_eq "MSGID serials written twice" \
  "$(printf '%s\n' "${written_serials[@]}" | sort | uniq -d | paste -sd ' ' -)" ""
report "the ${#written_serials[@]} messages nota wrote have a MSGID serial each of their own"

toss_at_B "binkd: crashmail TOSS imports the five messages at B" "${#binkd_cases[@]}"
for i in "${!binkd_cases[@]}"; do
  load_case "${binkd_cases[$i]}"
  if b_file=$(find_by_subject "$c_subject_b" "${b_files[@]}"); then
    check_arrival "${binkd_cases[$i]}" "$b_file" "${a_by_case[$i]}"
  else
    problem "no message with subject $(show "$c_subject_b") at B"
    report "$c_name at B: arrives"
  fi
done

finish
