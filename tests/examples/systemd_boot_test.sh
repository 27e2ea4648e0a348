#!/usr/bin/env bash
# The example units under a real systemd: systemd booted as PID 1 in pid,
# mount, cgroup and network namespaces of its own, with no unit but the
# examples (their paths moved into a temporary directory), stub targets
# for their default dependencies and a oneshot that says it booted. As the
# tosser's user ftn, a copy of nota writes messages into crashmail's
# netmail directory; the path unit starts crashmail SCAN, whose lock file
# goes beside its crashmail.prefs. Seven messages a second apart and then
# a burst of 250 must all be exported (crashmail marks each one it
# exported Sent), no limit of systemd's hit.
#
# Usage: systemd_boot_test.sh EXAMPLES_DIR NOTA TRAILER_TOOL
# Needs root, the user ftn (binkd's package makes it), crashmail, unshare
# and a cgroup file system: elsewhere it skips (exit 77), under CI it
# fails. Exit status: 0 when every check passed, 1 when one failed, 2 on
# bad usage.
set -euo pipefail
export LC_ALL=C TZ=UTC

if [[ $# -ne 3 ]]; then
  echo "usage: $0 EXAMPLES_DIR NOTA TRAILER_TOOL" >&2
  exit 2
fi
examples=$1 finished=$2 trailer_tool=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../lib.sh
source "$here/../lib.sh"

need crashmail unshare setpriv
# skip_or_fail WHY: the machine can't run this: a failure under CI.
skip_or_fail() {
  if under_ci; then
    echo "FAIL: $1"
    exit 1
  fi
  skip_suite "$1"
}
[[ $(id -u) -eq 0 ]] || skip_or_fail "systemd as PID 1 of a namespace needs root"
id ftn >/dev/null 2>&1 || skip_or_fail "no user ftn (binkd's package makes it)"
[[ -x /lib/systemd/systemd ]] || skip_or_fail "no /lib/systemd/systemd"
[[ -d /sys/fs/cgroup ]] || skip_or_fail "no cgroup file system"

work=$(mktemp -d -t nota-systemd.XXXXXX)
systemd_pid=
cleanup() {
  [[ -z $systemd_pid ]] || { kill -KILL "$systemd_pid" 2>/dev/null || true; wait "$systemd_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM
chmod 755 "$work"

# The units' system paths, moved into $work: the spool (WorkingDirectory=),
# crashmail's settings, and the semaphore the path unit watches.
spool=$work/ftn
directory=$(sed -n 's/^WorkingDirectory=//p' "$examples/crashmail-scan.service")
watched=$(sed -n 's/^PathChanged=//p' "$examples/crashmail-scan.path")
prefs=$(sed -n 's/.*crashmail SETTINGS \([^ ]*\) SCAN.*/\1/p' "$examples/crashmail-scan.service")
semaphore=${watched/#$directory/$spool}
crashmail_node "$spool" Sysop 2:5020/100.0 route '*:*/*.*' 2:5020/200.0
chown -R ftn:ftn "$spool"
# crashmail.prefs's directory as the service's comment asks for it.
etc=$work${prefs%/*}
mkdir -p "$etc"
chgrp ftn "$etc"
chmod 2775 "$etc"
mv "$spool/crashmail.prefs" "$work$prefs"
chmod 644 "$work$prefs"
units=$work/units
mkdir -p "$units" "$work/bin"
sed -e "s|$directory|$spool|g" -e "s|$prefs|$work$prefs|g" "$examples/crashmail-scan.service" \
  >"$units/crashmail-scan.service"
sed -e "s|$watched|$semaphore|g" "$examples/crashmail-scan.path" >"$units/crashmail-scan.path"
for target in sysinit basic paths shutdown sockets timers local-fs multi-user; do
  printf '[Unit]\nDescription=%s\n' "$target" >"$units/$target.target"
done
printf '[Unit]\nWants=crashmail-scan.path booted.service\n' >"$units/nota-test.target"
printf '[Unit]\nAfter=crashmail-scan.path\n[Service]\nType=oneshot\nExecStart=/bin/touch %s\n' \
  "$work/booted" >"$units/booted.service"

program_copy "$work/bin/nota" "$spool/netmail" "$semaphore" 2:5020/100 ||
  abort "a copy of nota for the spool"
chmod 755 "$work/bin/nota"
setpriv --reuid ftn --regid ftn --clear-groups touch "$semaphore"

# PID 1 of the namespaces: every unit directory and generator directory
# hidden behind one of its own, /run and the cgroup file systems its own.
cat >"$work/boot.sh" <<EOF
set -e
mount --make-rprivate /
mount -t tmpfs tmpfs /run
for d in /usr/lib/systemd/system /etc/systemd/system /usr/lib/systemd/system-generators \\
    /etc/systemd/system-generators /usr/lib/systemd/system-preset /etc/systemd/system-preset; do
  [ ! -d "\$d" ] || mount -t tmpfs tmpfs "\$d"
done
cp "$units"/* /etc/systemd/system/
if [ "\$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ]; then
  mount -t cgroup2 cgroup2 /sys/fs/cgroup
else
  mount -t tmpfs tmpfs /sys/fs/cgroup
  mkdir /sys/fs/cgroup/unified /sys/fs/cgroup/systemd
  mount -t cgroup2 cgroup2 /sys/fs/cgroup/unified
  mount -t cgroup -o none,name=systemd systemd /sys/fs/cgroup/systemd
fi
export container=nota-test
exec /lib/systemd/systemd --system --unit=nota-test.target --log-target=console
EOF
unshare --pid --fork --mount-proc --mount --cgroup --net --kill-child sh "$work/boot.sh" \
  </dev/null >"$work/systemd.log" 2>&1 &
systemd_pid=$!
for _ in $(seq 1 200); do [[ -e $work/booted ]] && break; sleep 0.05; done
[[ -e $work/booted ]] || abort "systemd boots in its namespaces" "$(tail -n 30 "$work/systemd.log")"
ok "systemd boots as PID 1 in namespaces of its own, with the example units"

# send N: N messages as ftn, one after another.
send() {
  local i
  for ((i = 0; i < $1; i++)); do
    setpriv --reuid ftn --regid ftn --clear-groups "$work/bin/nota" PK Sysop Sysop 2:5020/200 \
      "Message $i" </dev/null >/dev/null || problem "nota failed: $?"
  done
}
# exported COUNT: waits (up to 20 seconds) until every message in the
# netmail directory but crashmail's first carries the Sent attribute
# (0x0008), which crashmail sets on each one it exported, and there are
# COUNT of them; else notes a problem.
exported() {
  local want=$1 unsent count
  for _ in $(seq 1 400); do
    unsent=() count=0
    for m in "$spool"/netmail/*.msg; do
      [[ ${m##*/} != 1.msg ]] || continue
      count=$((count + 1))
      (($(od -An -tu2 -j186 -N2 "$m") & 8)) || unsent+=("${m##*/}")
    done
    [[ ${#unsent[@]} -gt 0 || $count -ne $want ]] || return 0
    sleep 0.05
  done
  problem "messages: $count of $want; not sent: ${unsent[*]:-none}" \
    "crashmail's log: $(tail -n 5 "$spool/crashmail.log")" \
    "systemd: $(grep -i -e fail -e limit "$work/systemd.log" | tail -n 10)"
}
for i in 1 2 3 4 5 6 7; do
  send 1
  sleep 1
done
exported 7
[[ -e $etc/crashmail.prefs.busy ]] && problem "crashmail left its lock file"
report "seven messages a second apart are all exported"
# The burst goes ten runs at a time: each run flushes its message and the
# directory, and one after another 250 such flushes can take minutes on a
# disk that other work keeps busy, while the path unit still sees far more
# triggers than its default burst limit (200 in 2 s) allows.
# (Waits name their runs: systemd is a child of this shell too.)
runs=()
for ((i = 0; i < 250; i++)); do
  setpriv --reuid ftn --regid ftn --clear-groups "$work/bin/nota" PK Sysop Sysop 2:5020/200 \
    "Burst $i" </dev/null >/dev/null || echo "nota failed: $?" >>"$work/burst.failures" &
  runs+=($!)
  if ((${#runs[@]} == 10)); then
    wait "${runs[@]}"
    runs=()
  fi
done
[[ ${#runs[@]} -eq 0 ]] || wait "${runs[@]}"
[[ ! -s $work/burst.failures ]] || problem "$(sort "$work/burst.failures" | uniq -c)"
exported 257
report "a burst of 250 messages is all exported"
grep -i -e 'start-limit' -e 'trigger-limit' "$work/systemd.log" &&
  problem "a limit was hit: $(grep -i limit "$work/systemd.log")"
report "no start or trigger limit was hit"
finish
