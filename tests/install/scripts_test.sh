#!/usr/bin/env bash
# Runs the Debian package's maintainer scripts, with /bin/sh, on a system
# tree of their own (DPKG_ROOT, as dpkg gives it to them), in the order
# dpkg runs them, and checks the settings they carry from the program an
# upgrade replaces into the new one, also when the copy fails for real: a
# file size limit, a rename that fails (strace), a directory the script
# can't write to.
#
# Usage: scripts_test.sh DEBIAN_DIR UNFINISHED FINISHED TRAILER_TOOL
#   DEBIAN_DIR     the source package's debian/, with nota.preinst,
#                  nota.postinst and nota.postrm (whose #DEBHELPER# line
#                  debhelper fills with nothing: it is a comment)
#   UNFINISHED     the linker's output, without a trailer
#   FINISHED       the build's nota, with the factory trailer
#   TRAILER_TOOL   nota_trailer, which makes the set-up program
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage.
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 4 ]]; then
  echo "usage: $0 DEBIAN_DIR UNFINISHED FINISHED TRAILER_TOOL" >&2
  exit 2
fi
unfinished=$2 finished=$3 trailer_tool=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/nota-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The scripts run from copies of their own, as dpkg runs them from its
# database: one case runs them as nobody, who may not enter the directory
# the project lies in (a clone in root's home).
scripts=$work/scripts
mkdir "$scripts"
for script in preinst postinst postrm; do
  cp "$1/nota.$script" "$scripts/$script"
done

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# The program before the upgrade, set up by its sysop, and the one the
# package brings, with its factory settings.
old=$work/old
new=$work/new
program_copy "$old" /srv/fido/netmail /srv/fido/newnet.now 2:5020/300.4 ||
  abort "a set-up program"
cp "$finished" "$new"
chmod 0755 "$old" "$new"
tail -c "$trailer_size" "$old" >"$work/old.trailer"
cat <(head -c -"$trailer_size" "$new") "$work/old.trailer" >"$work/carried"
if cmp -s "$work/old.trailer" <(tail -c "$trailer_size" "$new"); then
  abort "the set-up program's trailer differs from the factory one" "they are the same bytes"
fi

root=$work/root
program=$root/usr/bin/nota
saved=$root/var/lib/nota/settings

# fresh [PROGRAM]: a system tree holding PROGRAM as usr/bin/nota, or none.
fresh() {
  rm -rf "$root"
  mkdir -p "$root/usr/bin" "$root/var/lib"
  if [[ $# -gt 0 ]]; then cp -p "$1" "$program"; fi
}

# run SCRIPT ARGUMENT...: runs the script as dpkg does, from the test's own
# directory; its output (both streams) in $out, its exit status in $status.
run() {
  local script=$1
  shift
  status=0
  out=$(cd "$work" && DPKG_ROOT=$root ${prefix:-} /bin/sh "$scripts/$script" "$@" 2>&1) ||
    status=$?
}

# unpack: what dpkg does between preinst and postinst.
unpack() { cp -p "$new" "$program"; }

# temporaries: files beside the program that are not it.
temporaries() {
  local file
  for file in "$root"/usr/bin/* "$root"/usr/bin/.[!.]*; do
    [[ -e $file && $file != "$program" ]] && printf '%s ' "${file##*/}"
  done
  return 0
}

# expect NAME STATUS OUTPUT PROGRAM SAVED: the last run ended with STATUS
# and printed OUTPUT (a line, or a glob pattern), the program is the file
# PROGRAM ("none": there is none), the saved copy the file SAVED ("none":
# there is none, and no directory for it).
expect() {
  local name=$1 want_status=$2 want_out=$3 want_program=$4 want_saved=$5
  local problems=()
  # shellcheck disable=SC2053  # the output may be a pattern
  [[ $status -eq $want_status ]] || problems+=("exit status $status, expected $want_status")
  # shellcheck disable=SC2053
  [[ $out == $want_out ]] || problems+=("output: $out" "expected: $want_out")
  if [[ $want_program == none ]]; then
    [[ ! -e $program ]] || problems+=("there is a program: $(ls -l "$program")")
  elif ! cmp -s "$program" "$want_program"; then
    problems+=("the program is not ${want_program##*/}")
  fi
  if [[ $want_saved == none ]]; then
    [[ ! -e $root/var/lib/nota ]] || problems+=("left: $(ls -A "$root/var/lib/nota")")
  elif ! cmp -s "$saved" "$want_saved"; then
    problems+=("the saved copy is not ${want_saved##*/}: $(ls -l "$saved" 2>&1 || true)")
  fi
  local left
  left=$(temporaries)
  [[ -z $left ]] || problems+=("left beside the program: $left")
  if [[ ${#problems[@]} -eq 0 ]]; then
    ok "$name"
  else
    fail "$name" "${problems[@]}"
  fi
}

kept_line="nota: $program keeps the settings of the program it replaced"
none_line="nota: $program holds no valid settings; the new one keeps its factory settings"

# --- the upgrade ------------------------------------------------------------

fresh "$old"
chmod 0750 "$program"
chmod 0750 "$new"
run preinst upgrade 1.0.0
expect "preinst upgrade keeps the installed program's trailer" 0 "" "$old" "$work/old.trailer"
unpack
run postinst configure 1.0.0
expect "postinst configure writes it into the new program" 0 "$kept_line" "$work/carried" none
if [[ $(stat -c %a "$program") == 750 ]]; then
  ok "the new program keeps the mode dpkg gave it"
else
  fail "the new program keeps the mode dpkg gave it" "$(ls -l "$program")"
fi
chmod 0755 "$new"

# A first install, and a reinstall after dpkg -r, keep the factory settings;
# a copy left from before is stale then.
fresh
mkdir -p "$root/var/lib/nota"
cp "$work/old.trailer" "$saved"
run preinst install
expect "preinst install drops a stale copy" 0 "" none none
unpack
run postinst configure
expect "postinst configure of a first install leaves the factory settings" 0 "" "$new" none

# --- nothing to carry over --------------------------------------------------

# damage NAME: gives usr/bin/nota the damage.
damage() {
  local size
  size=$(stat -c %s "$program")
  case $1 in
    "no program") rm -f "$program" ;;
    "a changed magic")
      printf 'kv' | dd of="$program" bs=1 conv=notrunc seek=$((size - trailer_size)) 2>/dev/null ;;
    "the magic one byte early")
      printf 'KVV' | dd of="$program" bs=1 conv=notrunc seek=$((size - trailer_size - 1)) 2>/dev/null ;;
    "fewer bytes than a trailer") printf 'KV' >"$program" ;;
    "a directory for a program") rm -f "$program" && mkdir "$program" ;;
  esac
}
for damage in "no program" "a changed magic" "the magic one byte early" \
    "fewer bytes than a trailer" "a directory for a program"; do
  fresh "$old"
  damage "$damage"
  run preinst upgrade 1.0.0
  if [[ $status -eq 0 && $out == "$none_line" && ! -e $root/var/lib/nota ]]; then
    rm -rf "$program"
    unpack
    run postinst configure 1.0.0
    expect "with $damage, preinst says so in one line and the factory settings stay" 0 "" "$new" none
  else
    fail "with $damage, preinst says so in one line and the factory settings stay" \
      "preinst: exit status $status, output: $out" "$(ls -lR "$root/var" 2>&1)"
  fi
done

# A copy that is not a trailer (changed by hand) is dropped, with a line.
for copy in "a short copy" "a copy without the magic"; do
  fresh "$new"
  mkdir -p "$root/var/lib/nota"
  if [[ $copy == "a short copy" ]]; then
    head -c 100 "$work/old.trailer" >"$saved"
  else
    { printf 'kv'; tail -c +3 "$work/old.trailer"; } >"$saved"
  fi
  run postinst configure 1.0.0
  expect "postinst drops $copy, saying so, and the factory settings stay" 0 \
    "nota: $saved holds no valid settings; $program keeps its factory settings" "$new" none
done

# --- failures while carrying over ------------------------------------------

# The tool that failed may say why first.
failed_line="*nota: * the settings to carry over stay in $saved for dpkg --configure nota"

# A new program without a trailer would lose the settings for good.
fresh "$unfinished"
mkdir -p "$root/var/lib/nota"
cp "$work/old.trailer" "$saved"
run postinst configure 1.0.0
expect "postinst fails over a new program without a trailer" 1 \
  "nota: $program holds no settings trailer; the settings to carry over stay in $saved for dpkg --configure nota" \
  "$unfinished" "$work/old.trailer"

# fault NAME: postinst configure over a saved copy, failing as NAME says.
fault() {
  fresh "$new"
  mkdir -p "$root/var/lib/nota"
  cp "$work/old.trailer" "$saved"
  case $1 in
    "the file size limit is reached")
      # Smaller than the program, in blocks of 512 bytes; cp gets SIGXFSZ.
      local blocks=$(($(stat -c %s "$new") / 512 / 2))
      status=0
      out=$(ulimit -f "$blocks" && DPKG_ROOT=$root /bin/sh "$scripts/postinst" configure 1.0.0 2>&1) ||
        status=$?
      ;;
    "the rename fails")
      prefix="strace -f -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EIO"
      run postinst configure 1.0.0
      prefix=
      ;;
    "the directory is not writable")
      # Root writes anywhere; the script runs as nobody then, over files it
      # may read.
      chmod -R a+rX "$work"
      if [[ $(id -u) -eq 0 ]]; then
        prefix="setpriv --reuid=nobody --regid=nogroup --clear-groups"
      fi
      chmod a-w "$root/usr/bin" "$root/var/lib/nota"
      run postinst configure 1.0.0
      chmod u+w "$root/usr/bin" "$root/var/lib/nota"
      prefix=
      ;;
  esac
}
for fault in "the file size limit is reached" "the rename fails" "the directory is not writable"; do
  if [[ $fault == "the rename fails" ]]; then
    can_check "postinst fails when $fault" strace || continue
  fi
  fault "$fault"
  expect "postinst fails when $fault, leaving the new program and the copy" 1 \
    "$failed_line" "$new" "$work/old.trailer"
  # dpkg --configure nota, once the fault is gone.
  run postinst configure 1.0.0
  expect "after $fault, postinst configure again carries the settings over" 0 \
    "$kept_line" "$work/carried" none
done

# An upgrade over a package whose configure failed: the program holds the
# factory settings, the copy the sysop's; preinst keeps the copy.
fresh "$new"
mkdir -p "$root/var/lib/nota"
cp "$work/old.trailer" "$saved"
run preinst upgrade 1.0.0
expect "preinst keeps the copy of an unfinished upgrade" 0 \
  "nota: keeping the settings saved by an unfinished upgrade" "$new" "$work/old.trailer"
unpack
run postinst configure 1.0.0
expect "and postinst carries it over" 0 "$kept_line" "$work/carried" none

# --- postrm -----------------------------------------------------------------

# postrm ARGUMENT PROGRAM WANT NAME: postrm ARGUMENT with the saved copy of
# the old program's trailer beside PROGRAM ("none": no program) leaves the
# copy (WANT kept) or removes it (WANT none).
postrm() {
  if [[ $2 == none ]]; then fresh; else fresh "$2"; fi
  mkdir -p "$root/var/lib/nota"
  cp "$work/old.trailer" "$saved"
  run postrm "$1" 1.0.0
  if [[ $3 == kept ]]; then
    expect "$4" 0 "" "$2" "$work/old.trailer"
  else
    expect "$4" 0 "" "$2" none
  fi
}
postrm purge none none "postrm purge removes the saved copy"
postrm remove none kept "postrm remove leaves the saved copy to purge"
postrm abort-install none none "postrm abort-install removes the saved copy"
postrm abort-upgrade "$old" none \
  "postrm abort-upgrade removes the copy when the old program holds it"
postrm abort-upgrade "$new" kept \
  "postrm abort-upgrade keeps the copy of an earlier unfinished upgrade"

fresh "$old"
for script in preinst postinst postrm; do
  run "$script" frobnicate
  if [[ $status -ne 0 && $out == "$script called with unknown argument 'frobnicate'" ]]; then
    ok "$script refuses an unknown argument"
  else
    fail "$script refuses an unknown argument" "exit status $status, output: $out"
  fi
done

finish
