#!/usr/bin/env bash
# tools/compare_calls.sh OLD_BUILD_DIR NEW_BUILD_DIR
# Shows that a change kept the system calls: for each of two build trees
# (each holding nota, nota-dos and nota-settings), straces a message run of
# each edition into an empty netmail directory and into one with messages
# and a 1.msg, the usage run, setup's dialog and nota-settings --set and
# show; masks what differs from run to run (addresses, pids, serials,
# temporary names, sizes and times, the bytes of data written and read)
# and diffs the two sequences. Prints "same calls" and exits 0 when they
# are the same, else the diff and 1. Needs strace.
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 OLD_BUILD_DIR NEW_BUILD_DIR" >&2
  exit 2
fi
old=$(realpath "$1") new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mask() {
  sed -E -e 's/^[0-9]+ +//' \
         -e 's/0x[0-9a-f]+/ADDR/g' \
         -e 's/\.nota-serial\.[0-9A-Fa-f]{8}/.nota-serial.X/g' \
         -e 's/\.nota-[A-Za-z0-9._-]*\.tmp/.nota-TMP/g' \
         -e 's/nota-[A-Za-z0-9]{6,}/nota-TMP/g' \
         -e "s#$1#BUILD#g" -e "s#$work/[a-z]+#WORK#g" \
         -e 's/st_(ino|dev|[amc]time|size|blocks|nlink)=[^,}]*/st_\1=N/g' \
         -e 's/= [0-9]+$/= N/' -e 's/\b[0-9]{5,}\b/N/g' \
         -e 's/(tv_sec|tv_nsec)=[0-9]+/\1=N/g' \
         -e 's/^getrandom\("[^"]*"/getrandom("RANDOM"/' \
         -e 's/^(pread64|pwrite64|write)\(([2-9]|[0-9]{2,}), "([^"\\]|\\.)*"(\.\.\.)?/\1(\2, DATA/'
}
run_one() { # build tag
  local b=$1 tag=$2
  local d=$work/$tag
  mkdir -p "$d/net1" "$d/net2"
  cp "$b/nota" "$b/nota-settings" "$d/"; ln -sf nota "$d/nota-dos"
  "$d/nota-settings" --set netmail="$d/net1" semaphore=nul origin=2:5020/1 "$d/nota" >/dev/null
  for i in 2 3 7; do printf 'x' > "$d/net2/$i.msg"; done
  head -c 190 /dev/zero > "$d/net2/1.msg"
  local out=$work/$tag.calls
  : > "$out"
  cd "$d"
  echo "## message run, OS/2 edition, empty dir" >> "$out"
  echo hello | strace -f -qq -o "$d/t" ./nota PL A B 2:5020/2 S >/dev/null 2>&1 || true
  mask "$d" < "$d/t" >> "$out"
  "$d/nota-settings" --set netmail="$d/net2" "$d/nota" >/dev/null
  echo "## message run, OS/2 edition, 3 messages and 1.msg" >> "$out"
  printf 'a\nb\r\nc' | strace -f -qq -o "$d/t" ./nota PLK A B 2:5020/2 S >/dev/null 2>&1 || true
  mask "$d" < "$d/t" >> "$out"
  echo "## message run, DOS edition" >> "$out"
  echo hello | strace -f -qq -o "$d/t" ./nota-dos P A B 2:5020/2 S >/dev/null 2>&1 || true
  mask "$d" < "$d/t" >> "$out"
  echo "## usage" >> "$out"
  strace -f -qq -o "$d/t" ./nota >/dev/null 2>&1 || true
  mask "$d" < "$d/t" >> "$out"
  echo "## nota-settings --set" >> "$out"
  strace -f -qq -o "$d/t" ./nota-settings --set origin=2:5020/9 ./nota >/dev/null 2>&1 || true
  mask "$d" < "$d/t" >> "$out"
  echo "## setup dialog" >> "$out"
  printf '\n\n\n' | strace -f -qq -o "$d/t" ./nota-dos /setup >/dev/null 2>&1 || true
  mask "$d" < "$d/t" >> "$out"
  echo "## nota-settings show" >> "$out"
  strace -f -qq -o "$d/t" ./nota-settings ./nota >/dev/null 2>&1 || true
  mask "$d" < "$d/t" >> "$out"
  cd - >/dev/null
}
run_one "$old" old
run_one "$new" new
# The work directories differ in name (old/new): the masks make them WORK.
if diff -u "$work/old.calls" "$work/new.calls" > "$work/diff"; then
  echo "same calls: $(grep -vc '^##' "$work/new.calls") lines"
else
  cat "$work/diff"; exit 1
fi
