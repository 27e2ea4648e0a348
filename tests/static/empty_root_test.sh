#!/usr/bin/env bash
# Checks a static program's tarball (nota-<version>-linux-<arch>.tar.gz)
# and runs its program end to end in an empty root: a directory holding
# nothing but the program, its nota-dos link and a netmail directory (and,
# for a program of another machine, a static qemu that runs it), entered
# with chroot. No C library, no loader and no /proc are there, so the
# program runs on nothing but itself, and finds its own file from argument
# zero.
#
# The tarball must unpack to one folder of its own name holding nota
# (static, stripped, its trailer at its end), the nota-dos link to it,
# nota-settings (static, stripped), the manual pages nota.1 with the link
# nota-dos.1 and nota-settings.1, the README and the licence. In the root,
# nota-dos /setup writes the settings into the program, nota-settings
# shows them and changes one, and both editions then write a message with
# them.
#
# Usage: empty_root_test.sh TARBALL [QEMU [QEMU-OPTION...]]
#   QEMU  a static user-mode emulator (qemu-<arch>-static) for a program of
#         another machine, with its options (-cpu arm1176, say)
# Needs root (chroot). Exit status: 0 when every check passed, 1 when one
# failed, 77 when it can't run here, 2 on bad usage.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 1 ]]; then
  echo "usage: $0 TARBALL [QEMU [QEMU-OPTION...]]" >&2
  exit 2
fi
tarball=$1
shift
qemu=()
if [[ $# -gt 0 ]]; then
  qemu=("$(command -v "$1" || echo "$1")" "${@:2}")
fi

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need root chroot file "${qemu[@]:0:1}"

work=$(mktemp -d "${TMPDIR:-/tmp}/nota-empty-root.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- the tarball ----------------------------------------------------------------

base=${tarball##*/}
base=${base%.tar.gz}
name="$base.tar.gz holds its folder's files"
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
listing=$(cd "$work/unpacked" && find . -mindepth 1 | sort)
wanted=$(printf './%s\n' "$base" \
  "$base"/{LICENSE,README.md,nota,nota-dos,nota-dos.1,nota.1,nota-settings,nota-settings.1} | sort)
expect_eq "the files" "$listing" "$wanted"
[[ $(readlink "$work/unpacked/$base/nota-dos") == nota ]] ||
  problem "nota-dos is no link to nota"
[[ $(readlink "$work/unpacked/$base/nota-dos.1") == nota.1 ]] ||
  problem "nota-dos.1 is no link to nota.1"
report "$name"

# Static, and position-independent (static-pie) where the machine's C
# library has the start for it (x86_64 and arm64 have it, ARMv6 not).
static_kind() {  # KIND
  case $1 in
    *"static-pie linked"*) return 0 ;;
    *"statically linked"*) [[ $1 != *x86-64* && $1 != *aarch64* ]] ;;
    *) return 1 ;;
  esac
}

program=$work/unpacked/$base/nota
kind=$(file -b "$program")
static_kind "$kind" || problem "nota is not static (static-pie where it can be): $kind"
[[ $kind == *", stripped"* ]] || problem "nota is not stripped: $kind"
magic=$(tail -c "$trailer_size" "$program" | head -c 2 | tr -d '\0')
expect_eq "the trailer's magic" "$magic" KV
report "$base: nota is static and stripped, and ends with its trailer"

kind=$(file -b "$work/unpacked/$base/nota-settings")
{ static_kind "$kind" && [[ $kind == *", stripped"* ]]; } ||
  problem "nota-settings is not static and stripped: $kind"
report "$base: nota-settings is static and stripped"

# --- the empty root -------------------------------------------------------------

root=$work/root
mkdir -p "$root/netmail"
cp "$program" "$root/nota"
cp "$work/unpacked/$base/nota-settings" "$root/nota-settings"
ln -s nota "$root/nota-dos"
start=(chroot "$root")
if [[ ${#qemu[@]} -gt 0 ]]; then
  cp "${qemu[0]}" "$root/qemu"
  start+=(/qemu "${qemu[@]:1}")
fi

# run EDITION ARG...: the edition started in the root, standard input
# passed on; its output in $out, its exit status in $status.
run() {
  local edition=$1
  shift
  status=0
  out=$("${start[@]}" "/$edition" "$@" 2>"$work/err") || status=$?
  [[ ! -s $work/err ]] || problem "standard error: $(cat "$work/err")"
}

name="$base: nota-dos /setup in an empty root writes the settings into nota"
run nota-dos /setup <<<$'/netmail\n2:5020/200.7\n/newmail.now'
expect_eq "the exit status" "$status" 0
trailer=$(tail -c "$trailer_size" "$root/nota" | tr '\0' '\n')
# Each path a NUL-terminated field, the first after the magic.
grep -qx KV/netmail <<<"$trailer" || problem "the trailer holds no /netmail: $(show "$trailer")"
grep -qx /newmail.now <<<"$trailer" || problem "the trailer holds no /newmail.now: $(show "$trailer")"
[[ -L $root/nota-dos ]] || problem "nota-dos is no longer a link"
report "$name"

# Without /proc, nota-settings finds the nota beside it from argument zero.
name="$base: nota-settings in an empty root shows and sets the settings of nota"
run nota-settings
expect_eq "what nota-settings shows" "$status/$out" \
  $'0/netmail=/netmail\nsemaphore=/newmail.now\norigin=2:5020/200.7'
run nota-settings --set origin=2:5020/200.8
expect_eq "nota-settings --set" "$status/$out" "0/"
run nota-settings /nota-dos
expect_eq "what nota-settings shows then" "$status/$out" \
  $'0/netmail=/netmail\nsemaphore=/newmail.now\norigin=2:5020/200.8'
[[ -L $root/nota-dos ]] || problem "nota-dos is no longer a link"
report "$name"

name="$base: both editions write a message in an empty root"
run nota PC "Mira Holst" Sysop 2:5020/300 "From the OS/2 edition" <<<"First text"
expect_eq "nota's output" "$out" Done.
expect_eq "nota's exit status" "$status" 0
[[ ! -e $root/newmail.now ]] || problem "the OS/2 edition made the semaphore"
run nota-dos "" Kestro Sysop 2:5020/300 "From the DOS edition" <<<"Second text"
expect_eq "nota-dos's output" "$out" Done.
expect_eq "nota-dos's exit status" "$status" 0
[[ -e $root/newmail.now ]] || problem "the DOS edition made no semaphore"
expect_eq "the netmail directory" "$(ls "$root/netmail")" $'2.msg\n3.msg'
for check in "2.msg:From the OS/2 edition" "2.msg:First text" "2.msg:2:5020/200.8" \
             "3.msg:From the DOS edition" "3.msg:Second text"; do
  grep -qaF "${check#*:}" "$root/netmail/${check%%:*}" 2>/dev/null ||
    problem "${check%%:*} lacks '${check#*:}'"
done
report "$name"

finish
