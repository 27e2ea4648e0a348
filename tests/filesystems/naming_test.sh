#!/usr/bin/env bash
# nota on the file systems a netmail directory may live on. ext4, xfs,
# btrfs and overlayfs (a container's root) give a message its name in one
# step that never replaces a file; FAT through FUSE offers neither that step
# nor hard links, so nota creates N.msg itself and copies the finished
# message into it. The same refusals are also injected with strace, with
# the failures that must still leave nothing behind, and the answers of
# network file systems: a taken name reported with another error than
# EEXIST, and a call that did its work but reported an error. On FAT
# through FUSE both editions also stamp their semaphore there.
#
# Usage: naming_test.sh NOTA TRAILER_TOOL FIXED_CLOCK LOST_ANSWER
#   FIXED_CLOCK  the library that gives the program a clock of the test's
#                choosing (LD_PRELOAD, NOTA_FIXED_CLOCK)
#   LOST_ANSWER  the library that makes naming calls report EIO after
#                doing their work (LD_PRELOAD, NOTA_LOST_ANSWER)
# Mounting needs root: under CI the test must run; elsewhere, without root
# or the tools, it skips (exit 77).
set -euo pipefail
export LC_ALL=C TZ=UTC

finished=$1 trailer_tool=$2 fixed_clock=$3 lost_answer=$4

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

need root strace python3 mkfs.vfat fusefat mkfs.xfs mkfs.btrfs losetup

work=$(mktemp -d "${TMPDIR:-/tmp}/nota-fs.XXXXXX")
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    fusermount -u "${mounts[i]}" 2>/dev/null || umount "${mounts[i]}" 2>/dev/null ||
      umount -l "${mounts[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A program of our own whose netmail directory (and semaphore) is set per
# case.
program() {  # DIR NETMAIL [SEMAPHORE]
  mkdir -p "$1"
  program_copy "$1/nota" "$2" "${3:-}" 2:5020/100 || return 1
  ln -sf nota "$1/nota-dos"
}

# The message's bytes with the date and the MSGID serial masked.
masked() {
  python3 - "$1" <<'PY'
import re, sys
data = bytearray(open(sys.argv[1], "rb").read())
data[144:164] = b"D" * 20
sys.stdout.buffer.write(re.sub(rb"(\x01MSGID: [^ ]+ )[0-9A-F]{8}", rb"\1SSSSSSSS", bytes(data)))
PY
}

text=$(printf 'line %s\n' $(seq 1 3000))   # about 30 KB
reference=$work/reference
mkdir -p "$reference/net"
program "$reference/bin" "$reference/net" || abort "a reference message"
printf '%s\n' "$text" | "$reference/bin/nota" PK Kestro "Mira Holst" 1:2/3 Subject >/dev/null
masked "$reference/net/2.msg" >"$reference/expected"

# The MSGID serial of a message file.
serial_of() { tr '\r' '\n' <"$1" | sed -n 's/^.MSGID: [^ ]* \([0-9A-F]\{8\}\)$/\1/p'; }

# Writes three messages into NETMAIL, with both editions, through PREFIX
# (a strace command or nothing); checks output, numbers, bytes, serials
# (each its own, the highest kept in the serials' state), leftovers.
check_writes() {  # NAME NETMAIL [PREFIX...]
  local name=$1 netmail=$2
  shift 2
  local bin=$work/bin-$name out status n
  program "$bin" "$netmail" || { report "$name"; return; }
  for n in 2 3 4; do
    local edition=nota
    ((n == 3)) && edition=nota-dos
    status=0
    out=$(printf '%s\n' "$text" | "$@" "$bin/$edition" PK Kestro "Mira Holst" 1:2/3 Subject 2>&1) ||
      status=$?
    [[ $status -eq 0 && $out == "Done." ]] || problem "run $n: status $status, output '$out'"
    if [[ -f $netmail/$n.msg ]]; then
      cmp -s <(masked "$netmail/$n.msg") "$reference/expected" ||
        problem "$n.msg differs from the reference"
    else
      problem "no $n.msg"
    fi
  done
  local left serials
  left=$(cd "$netmail" && ls -A | grep -v '^[234]\.msg$' | grep -vx '\.nota-serial\(\.[0-9A-F]\{8\}\)\?') || true
  [[ -z $left ]] || problem "left behind: $left"
  serials=$(for n in 2 3 4; do serial_of "$netmail/$n.msg"; done | sort -u)
  [[ $(wc -l <<<"$serials") -eq 3 ]] || problem "serials $(paste -sd ' ' - <<<"$serials")"
  local state
  state=$(cd "$netmail" && ls -A | sed -n 's/^\.nota-serial\.\([0-9A-F]\{8\}\)$/\1/p' | paste -sd ' ' -)
  [[ $state == "$(tail -n 1 <<<"$serials")" ]] ||
    problem "the serials' state holds '$state'"
  report "$name"
}

# Ten rounds of six runs at once, all in one second, into an empty NETMAIL:
# every message with a serial of its own, the highest in the serials'
# state. With FAILING set, runs may end in an error: fusefat, at once, now
# and then fails a call of its own (Can't create, ERROR writing), as it did
# for the versions before.
check_runs_at_once() {  # NAME NETMAIL [FAILING]
  local name=$1 netmail=$2 failing=${3:-} bin=$work/bin-$1-at-once round i n serials state
  local failed=0 messages
  mkdir -p "$netmail"
  program "$bin" "$netmail" || { report "$name"; return; }
  for round in 1 2 3 4 5 6 7 8 9 10; do
    for i in 1 2 3 4 5 6; do
      local edition=nota
      ((i % 2)) && edition=nota-dos
      printf '%s\n' "$text" | LD_PRELOAD=$fixed_clock NOTA_FIXED_CLOCK=1710000000 \
        "$bin/$edition" PK Kestro "Mira Holst" 1:2/3 Subject >"$work/at-once-$i.out" 2>&1 &
    done
    wait
    for i in 1 2 3 4 5 6; do
      [[ $(cat "$work/at-once-$i.out") == "Done." ]] && continue
      failed=$((failed + 1))
      [[ -n $failing ]] || problem "round $round, run $i: $(cat "$work/at-once-$i.out")"
    done
  done
  messages=$(find "$netmail" -maxdepth 1 -name '*.msg' | wc -l)
  serials=$(for n in "$netmail"/*.msg; do [[ -f $n ]] && serial_of "$n"; done | sort -u) || true
  # A call that fusefat fails may be the serial's own, and the run then
  # takes the clock's: measured there, not checked.
  if ((failed == 0)); then
    [[ $(wc -l <<<"$serials") -eq $messages && $messages -eq 60 ]] ||
      problem "sixty runs, six at once: $messages messages, $(wc -l <<<"$serials") distinct serials"
  else
    echo "  # $name: $failed of sixty runs failed a call, $messages messages, $(wc -l <<<"$serials") distinct serials"
  fi
  state=$(cd "$netmail" && ls -A | sed -n 's/^\.nota-serial\.\([0-9A-F]\{8\}\)$/\1/p' | paste -sd ' ' -)
  ((failed > 0)) || [[ $state == "$(tail -n 1 <<<"$serials")" ]] ||
    problem "after the runs at once the serials' state holds '$state'"
  report "$name: sixty runs, six at once"
}

# Runs once through PREFIX and expects the write to fail with nothing left.
check_failure() {  # NAME NETMAIL PREFIX...
  local name=$1 netmail=$2
  shift 2
  local bin=$work/bin-$name out status=0
  program "$bin" "$netmail" || { report "$name"; return; }
  # One write fills the temporary file and one the copy.
  out=$(echo short | "$@" "$bin/nota" PK Kestro "Mira Holst" 1:2/3 Subject 2>&1) ||
    status=$?
  [[ $status -eq 5 && $out == $'ERROR writing to 2.msg!\nMaybe disk full.' ]] ||
    problem "status $status, output '$out'"
  [[ -z $(ls -A "$netmail" | grep -vx '\.nota-serial\(\.[0-9A-F]\{8\}\)\?') ]] ||
    problem "left behind: $(ls -A "$netmail")"
  report "$name"
}

# The two semaphore rules in DIR: the DOS edition stamps an existing
# semaphore with the message time (a fixed clock's moment, even for FAT's
# two-second stamps), the OS/2 edition gives it the current time.
check_semaphores() {  # NAME DIR
  local name=$1 dir=$2 bin=$work/bin-$1-semaphore moment=1000000000 start out
  mkdir -p "$dir/net"
  program "$bin" "$dir/net" "$dir/sem" || { report "$name: semaphores"; return; }
  : >"$dir/sem"
  out=$(echo Hello | LD_PRELOAD=$fixed_clock NOTA_FIXED_CLOCK=$moment \
    "$bin/nota-dos" PK Kestro "Mira Holst" 1:2/3 Subject 2>&1) || true
  [[ $out == "Done." ]] || problem "nota-dos: output '$out'"
  [[ $(stat -c %Y "$dir/sem") == "$moment" ]] ||
    problem "nota-dos stamped the semaphore $(stat -c %Y "$dir/sem"), not $moment"
  touch -d "@$moment" "$dir/sem"
  start=$(date +%s)
  out=$(echo Hello | "$bin/nota" PK Kestro "Mira Holst" 1:2/3 Subject 2>&1) || true
  [[ $out == "Done." ]] || problem "nota: output '$out'"
  # FAT keeps even seconds.
  (($(stat -c %Y "$dir/sem") >= start - 1)) ||
    problem "nota left the semaphore at $(stat -c %Y "$dir/sem"), before $start"
  [[ ! -s $dir/sem ]] || problem "the semaphore is no longer empty"
  report "$name: semaphores"
}

loop_mount() {  # IMAGE SIZE MKFS... -- DIR
  local image=$1 size=$2
  shift 2
  local mkfs=()
  while [[ $1 != -- ]]; do mkfs+=("$1"); shift; done
  local dir=$2
  truncate -s "$size" "$image"
  "${mkfs[@]}" "$image" >/dev/null 2>&1
  mkdir -p "$dir"
  mount -o loop "$image" "$dir"
  mounts+=("$dir")
}

# The refusals of a file system without either step, injected: the
# message is renamed over its claim, or where rename is refused too,
# copied into it.
plain=$work/plain
for case in "EINVAL EPERM" "ENOSYS EOPNOTSUPP" "EOPNOTSUPP EINVAL" "EPERM ENOSYS" \
            "EINVAL EPERM EPERM" "ENOSYS ENOSYS EINVAL"; do
  # shellcheck disable=SC2086 # the case's words are the arguments
  set -- $case
  rm -rf "$plain" && mkdir -p "$plain"
  check_writes "injected-$1-$2${3:+-$3}" "$plain" \
    strace -qq -f -o /dev/null -e trace=renameat2,linkat,renameat \
    -e inject=renameat2:error="$1" -e inject=linkat:error="$2" \
    ${3:+-e inject=renameat:error="$3"}
done
# Other errors are failures, not refusals; and a failed copy leaves nothing.
rm -rf "$plain" && mkdir -p "$plain"
check_failure "linkat-EIO" "$plain" strace -qq -f -o /dev/null -e trace=renameat2,linkat \
  -e inject=renameat2:error=EINVAL -e inject=linkat:error=EIO
rm -rf "$plain" && mkdir -p "$plain"
check_failure "rename-over-claim-EIO" "$plain" strace -qq -f -o /dev/null \
  -e trace=renameat2,linkat,renameat -e inject=renameat2:error=EINVAL \
  -e inject=linkat:error=EPERM -e inject=renameat:error=EIO
rm -rf "$plain" && mkdir -p "$plain"
check_failure "copy-fsync-EIO" "$plain" strace -qq -f -o /dev/null \
  -e trace=renameat2,linkat,renameat,fsync -e inject=renameat2:error=EINVAL \
  -e inject=linkat:error=EPERM -e inject=renameat:error=EPERM -e inject=fsync:error=EIO:when=2
rm -rf "$plain" && mkdir -p "$plain"
check_failure "copy-write-ENOSPC" "$plain" strace -qq -f -o /dev/null \
  -e trace=renameat2,linkat,renameat,write -e inject=renameat2:error=EINVAL \
  -e inject=linkat:error=EPERM -e inject=renameat:error=EPERM -e inject=write:error=ENOSPC:when=2

# Another program's file holds 2.msg (a symbolic link, which the listing
# doesn't count), and each naming call on it fails with an error other
# than EEXIST, as on sshfs, where SFTP has no "exists" status: the name is
# taken and 3.msg is used. strace -P keeps the faults to calls on 2.msg;
# failed looks at the name hide it from the earlier steps.
check_taken() {  # NAME STRACE_OPTIONS...
  local name=$1 netmail=$work/taken-$1 bin=$work/bin-taken-$1 out status=0
  shift
  mkdir -p "$netmail"
  ln -s elsewhere "$netmail/2.msg"
  program "$bin" "$netmail" || { report "$name"; return; }
  out=$(printf '%s\n' "$text" | strace -qq -f -o /dev/null -P 2.msg \
    -e trace=renameat2,linkat,openat,newfstatat "$@" \
    "$bin/nota" PK Kestro "Mira Holst" 1:2/3 Subject 2>&1) || status=$?
  [[ $status -eq 0 && $out == "Done." ]] || problem "status $status, output '$out'"
  { [[ -f $netmail/3.msg ]] && cmp -s <(masked "$netmail/3.msg") "$reference/expected"; } ||
    problem "3.msg is missing or differs from the reference"
  [[ $(readlink "$netmail/2.msg") == elsewhere ]] || problem "2.msg changed"
  [[ $(cd "$netmail" && ls -A | grep -vx '\.nota-serial\(\.[0-9A-F]\{8\}\)\?' | tr '\n' ' ') == "2.msg 3.msg " ]] ||
    problem "left behind: $(ls -A "$netmail")"
  report "$name"
}
check_taken "taken-renameat2-EIO" -e inject=renameat2:error=EIO
check_taken "taken-linkat-EIO" -e inject=renameat2:error=ENOSYS \
  -e inject=newfstatat:error=ENOENT:when=1 -e inject=linkat:error=EIO
check_taken "taken-create-EPERM" -e inject=renameat2:error=EINVAL \
  -e inject=linkat:error=ENOSYS -e inject=newfstatat:error=ENOENT:when=1..2 \
  -e inject=openat:error=EPERM

# A naming call that did its work and then reported an error: the message
# is in place, and the run says so.
check_lost_answer() {  # NAME CALLS [PREFIX...]
  local name=$1 calls=$2 netmail=$work/lost-$1 bin=$work/bin-lost-$1 out status=0
  shift 2
  mkdir -p "$netmail"
  program "$bin" "$netmail" || { report "$name"; return; }
  out=$(printf '%s\n' "$text" | "$@" env LD_PRELOAD="$lost_answer" \
    NOTA_LOST_ANSWER="$calls" "$bin/nota" PK Kestro "Mira Holst" 1:2/3 Subject 2>&1) ||
    status=$?
  [[ $status -eq 0 && $out == "Done." ]] || problem "status $status, output '$out'"
  { [[ -f $netmail/2.msg ]] && cmp -s <(masked "$netmail/2.msg") "$reference/expected"; } ||
    problem "2.msg is missing or differs from the reference"
  [[ $(ls -A "$netmail" | grep -vx '\.nota-serial\(\.[0-9A-F]\{8\}\)\?') == 2.msg ]] ||
    problem "left behind: $(ls -A "$netmail")"
  report "$name"
}
check_lost_answer "lost-answer-renameat2" renameat2
check_lost_answer "lost-answer-linkat" linkat strace -qq -f -o /dev/null \
  -e trace=renameat2 -e inject=renameat2:error=ENOSYS
check_lost_answer "lost-answer-renameat-over-claim" renameat strace -qq -f -o /dev/null \
  -e trace=renameat2,linkat -e inject=renameat2:error=ENOSYS -e inject=linkat:error=ENOSYS

# FAT through FUSE: the real thing.
if can_check fusefat /dev/fuse; then
  truncate -s 32M "$work/fat.img"
  mkfs.vfat "$work/fat.img" >/dev/null
  mkdir -p "$work/fat"
  fusefat -o rw+ "$work/fat.img" "$work/fat" >/dev/null 2>&1
  mounts+=("$work/fat")
  mkdir "$work/fat/NETMAIL"
  check_writes fusefat "$work/fat/NETMAIL"
  check_runs_at_once fusefat "$work/fat/AT-ONCE" failing
  check_semaphores fusefat "$work/fat/FLAGS"
fi

loop_mount "$work/xfs.img" 320M mkfs.xfs -q -f -- "$work/xfs"
check_writes xfs "$work/xfs"
check_runs_at_once xfs "$work/xfs/at-once"
loop_mount "$work/btrfs.img" 128M mkfs.btrfs -q -f -- "$work/btrfs"
check_writes btrfs "$work/btrfs"
check_runs_at_once btrfs "$work/btrfs/at-once"
mkdir -p "$work/lower" "$work/upper" "$work/ovl-work" "$work/overlay"
mount -t overlay overlay \
  -o "lowerdir=$work/lower,upperdir=$work/upper,workdir=$work/ovl-work" "$work/overlay"
mounts+=("$work/overlay")
check_writes overlayfs "$work/overlay"

finish
