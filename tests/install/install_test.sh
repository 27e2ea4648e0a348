#!/usr/bin/env bash
# Installs the build into a temporary directory with `cmake --install`,
# runs what was installed, sets it up and installs again over it.
#
# Usage: install_test.sh MODE BUILD_DIR CMAKE UNFINISHED FINISHED STRIP
#                        MAN_PAGE BINDIR MANDIR [SOURCE_DIR GENERATOR CXX]
#   MODE          plain    cmake --install BUILD_DIR --prefix P
#                 strip    cmake --install BUILD_DIR --strip --prefix P
#                 destdir  DESTDIR=D cmake --install BUILD_DIR --prefix /usr
#                 reset    as plain, from a tree of its own configured
#                          from SOURCE_DIR, and again with
#                          NOTA_RESET_SETTINGS=ON before the install over
#                          the set-up program, and once more after it
#                          (BUILD_DIR, UNFINISHED and FINISHED then name
#                          that tree's files)
#   UNFINISHED    the linker's output, without a trailer
#   FINISHED      the build's nota, with the factory trailer
#   STRIP         the strip tool the install uses
#   MAN_PAGE      the manual page's source
#   BINDIR MANDIR the install's bin and man directories, under the prefix
#
# Each install is made twice into the same place, the second time over a
# file whose time equals the linker's output: an install right after a
# build meets that, and it must still end with one program and one trailer.
# After nota-dos /setup (which nota-settings, installed beside the
# program, then shows), a third install keeps the settings setup wrote
# (reset: brings back the factory settings once, and the install after
# keeps the settings again); over a program whose trailer
# is damaged, a fourth brings back the factory settings.
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage.
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 9 && $# -ne 12 ]]; then
  echo "usage: $0 MODE BUILD_DIR CMAKE UNFINISHED FINISHED STRIP MAN_PAGE BINDIR MANDIR [SOURCE_DIR GENERATOR CXX]" >&2
  exit 2
fi
mode=$1 build=$2 cmake=$3 unfinished=$4 finished=$5 strip_tool=$6
man_page=$7 bindir=$8 mandir=$9

work=$(mktemp -d "${TMPDIR:-/tmp}/nota-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

destdir=
case $mode in
  plain) args=(--prefix "$work/prefix"); root=$work/prefix ;;
  reset)
    if [[ $# -ne 12 ]]; then
      echo "reset needs SOURCE_DIR GENERATOR CXX" >&2
      exit 2
    fi
    # The build's own factory settings, in a tree of its own, which is
    # configured again with NOTA_RESET_SETTINGS=ON before the install over
    # the set-up program.
    factory=$(sed -n 's/^NOTA_\(NETMAIL_DIR\|SEMAPHORE\|ORIGIN\):STRING=/-DNOTA_\1=/p' \
      "$build/CMakeCache.txt")
    mapfile -t factory <<<"$factory"
    if ! "$cmake" -S "${10}" -B "$work/build" -G "${11}" -DCMAKE_CXX_COMPILER="${12}" \
        -DBUILD_TESTING=OFF "${factory[@]}" \
        >"$work/configure.log" 2>&1 ||
        ! "$cmake" --build "$work/build" --parallel "$(nproc 2>/dev/null || echo 2)" \
        >>"$work/configure.log" 2>&1; then
      abort "a tree with NOTA_RESET_SETTINGS=ON" "$(tail -n 40 "$work/configure.log")"
    fi
    build=$work/build
    reset_source=${10}
    unfinished=$build/unfinished/nota
    finished=$build/nota
    args=(--prefix "$work/prefix")
    root=$work/prefix
    ;;
  strip) args=(--strip --prefix "$work/prefix"); root=$work/prefix ;;
  destdir)
    destdir=$work/dest
    args=(--prefix /usr)
    root=$destdir/usr
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
program=$root/$bindir/nota
dos_link=$root/$bindir/nota-dos
settings_tool=$root/$bindir/nota-settings
man1=$root/$mandir/man1

install_once() {
  if ! env ${destdir:+DESTDIR="$destdir"} "$cmake" --install "$build" "${args[@]}" \
      >"$work/install.log" 2>&1; then
    abort "cmake --install ${args[*]}" "$(cat "$work/install.log")"
  fi
  if grep -q '^CMake \(Warning\|Error\)' "$work/install.log"; then
    fail "cmake --install ${args[*]} without a warning" "$(cat "$work/install.log")"
  fi
}

# said_settings TEXT: the last install printed which settings it gave the
# program.
said_settings() {
  grep -q -x -F -e "-- Settings: $program holds $1" "$work/install.log"
}
# expect_kept CHECK: the installed program is the new one with setup's
# trailer ($work/kept), and the install said it kept the settings.
expect_kept() {
  if cmp -s "$program" "$work/kept" &&
      said_settings "the settings of the program it replaced"; then
    ok "$1"
  else
    fail "$1" \
      "the installed program equals the new one with setup's trailer: $(cmp -s "$program" "$work/kept" && echo yes || echo no)" \
      "install output: $(cat "$work/install.log")"
  fi
}

install_once
touch -r "$unfinished" "$program"
install_once
ok "cmake --install ${args[*]}, twice"

# --- the installed files --------------------------------------------------

# What the install must give: the linker's output, stripped when asked, and
# then the build's own trailer.
expected=$work/expected
if [[ $mode == strip ]]; then
  "$strip_tool" -o "$work/stripped" "$unfinished"
  if [[ $(stat -c %s "$work/stripped") -ge $(stat -c %s "$unfinished") ]]; then
    fail "strip removes something" \
      "$strip_tool leaves $unfinished as large as it was, so a lost trailer would not show"
  fi
  cp "$work/stripped" "$expected"
else
  cp "$unfinished" "$expected"
fi
# The program as installed without a trailer, for the installs further on.
cp "$expected" "$work/bare"
tail -c "$trailer_size" "$finished" >>"$expected"

if [[ ! -f $program || -L $program || ! -x $program ]]; then
  fail "bin/nota is an executable file" "$(ls -l "$program" 2>&1)"
elif ! cmp -s "$program" "$expected"; then
  fail "bin/nota is the program with one trailer of the build's settings" \
    "installed: $(stat -c %s "$program") bytes, expected: $(stat -c %s "$expected") bytes" \
    "last $trailer_size bytes equal the build's trailer: $(cmp -s <(tail -c "$trailer_size" "$program") <(tail -c "$trailer_size" "$finished") && echo yes || echo no)"
else
  ok "bin/nota is the program with one trailer of the build's settings"
fi

if [[ -L $dos_link && $(readlink "$dos_link") == nota ]]; then
  ok "bin/nota-dos links to nota"
else
  fail "bin/nota-dos links to nota" "$(ls -l "$dos_link" 2>&1)"
fi

if cmp -s "$man1/nota.1" "$man_page" && [[ ! -L $man1/nota.1 ]] &&
    [[ -L $man1/nota-dos.1 && $(readlink "$man1/nota-dos.1") == nota.1 ]]; then
  ok "man1/nota.1 and its nota-dos.1 link"
else
  fail "man1/nota.1 and its nota-dos.1 link" "$(ls -l "$man1" 2>&1)"
fi

# The examples beside the manual page's source, but the Windows batch
# file and the DOS one (in dos/), go to the documentation as they are, the
# scripts executable.
examples_source=$(dirname "$man_page")/../examples
examples=$root/${mandir%/man}/doc/nota/examples
installed_examples=()
for example in "$examples_source"/*; do
  name=${example##*/}
  [[ -f $example && $name != *.bat && $name != CMakeLists.txt ]] || continue
  installed_examples+=("$examples/$name")
  if ! cmp -s "$example" "$examples/$name"; then
    problem "$name: $(cmp "$example" "$examples/$name" 2>&1)"
  elif [[ -x $example && ! -x $examples/$name ]]; then
    problem "$name is not executable: $(ls -l "$examples/$name")"
  fi
done
[[ ${#installed_examples[@]} -ge 5 ]] ||
  problem "only ${#installed_examples[@]} examples in $examples_source"
report "doc/nota/examples holds the examples, the scripts executable"

if [[ -f $settings_tool && ! -L $settings_tool && -x $settings_tool ]] &&
    cmp -s "$man1/nota-settings.1" "${man_page%/*}/nota-settings.1"; then
  ok "bin/nota-settings and man1/nota-settings.1"
else
  fail "bin/nota-settings and man1/nota-settings.1" "$(ls -l "$settings_tool" "$man1" 2>&1)"
fi

# The manifest is what packagers and uninstall scripts go by; it names the
# files without DESTDIR.
printf '%s\n' "$program" "$dos_link" "$settings_tool" "$man1/nota-dos.1" \
  "$man1/nota.1" "$man1/nota-settings.1" "${installed_examples[@]}" |
  sed "s|^$destdir||" | sort >"$work/manifest.expected"
sort "$build/install_manifest.txt" >"$work/manifest.actual"
if cmp -s "$work/manifest.expected" "$work/manifest.actual"; then
  ok "install_manifest.txt lists the programs, the link, the manual pages and the examples"
else
  fail "install_manifest.txt lists the programs, the link, the manual pages and the examples" \
    "$(diff "$work/manifest.expected" "$work/manifest.actual" || true)"
fi

# --- the installed program runs ---------------------------------------------

mkdir "$work/run"
cd "$work/run"

# run NAME EXPECTED_STATUS COMMAND...: the command's stdout goes to $out.
run() {
  local name=$1 want=$2 status=0
  shift 2
  out=$("$@" 2>"$work/stderr" </dev/null) || status=$?
  if [[ $status -ne $want ]]; then
    fail "$name" "exit status $status, expected $want" "stdout: $out" \
      "stderr: $(cat "$work/stderr")"
    return 1
  fi
}

# With the build's settings as they are: no arguments load the trailer
# and print the usage text, whose line 5 tells the editions apart.
check_usage() {
  local name=$1 line5=$2
  shift 2
  if run "$name" 0 "$@"; then
    if [[ $(sed -n 1p <<<"$out") == Usage: && $(sed -n 5p <<<"$out") == "$line5" ]]; then
      ok "$name"
    else
      fail "$name" "stdout: $out"
    fi
  fi
}
check_usage "bin/nota runs the OS/2 edition" "Use DOS stub for change setup" "$program"
check_usage "bin/nota-dos runs the DOS edition" "NOTA /SETUP  to setup" "$dos_link"
check_usage "nota started by its bare name from PATH" "Use DOS stub for change setup" \
  env PATH="$root/$bindir:$PATH" nota

# Set up as a sysop would, through the installed nota-dos link, the
# installed program writes messages here.
netmail=$work/netmail
semaphore=$work/newnet.now
if [[ ${#netmail} -gt 79 || ${#semaphore} -gt 79 ]]; then
  abort "temporary directory" "$work is too long for the settings; set TMPDIR to a shorter directory"
fi
mkdir "$netmail"
status=0
out=$(printf '%s\n' "$netmail" 2:5020/100.7 "$semaphore" | "$dos_link" /setup 2>&1) ||
  status=$?
if [[ $status -ne 0 ]]; then
  abort "nota-dos /setup on the installed program" "exit status $status, output: $out"
fi
# Setup replaces the file the link points to; the link stays a link.
if [[ -f $program && ! -L $program && -x $program &&
    -L $dos_link && $(readlink "$dos_link") == nota ]]; then
  ok "nota-dos /setup on the installed program"
else
  fail "nota-dos /setup on the installed program" "$(ls -l "$root/$bindir")"
fi

# nota-settings shows the settings of the nota beside it, also when it is
# found through PATH.
shown=$(printf 'netmail=%s\nsemaphore=%s\norigin=2:5020/100.7' "$netmail" "$semaphore")
if run "bin/nota-settings" 0 "$settings_tool"; then
  expect_eq "bin/nota-settings" "$out" "$shown"
fi
if run "nota-settings from PATH" 0 env PATH="$root/$bindir:$PATH" nota-settings; then
  expect_eq "nota-settings from PATH" "$out" "$shown"
fi
report "nota-settings shows the settings setup stored in the nota beside it"

hex() { od -An -v -tx1 | tr -d ' \n'; }

last_serial=0
# write_message NAME FILE COMMAND...: the command writes FILE, a crash and
# private message from the point 2:5020/100.7 to the point 2:5020/200.3.
write_message() {
  local name=$1 file=$2 status=0 before after
  shift 2
  # The program's clock is time(), which reads the kernel's coarse clock:
  # right after a second begins it may still show the second before.
  before=$(($(date +%s) - 1))
  out=$(printf 'Installed\r\nand running\n' |
    "$@" PC "Ann Sysop" "Mira Holst" 2:5020/200.3 "Install check" 2>&1) || status=$?
  after=$(date +%s)
  if [[ $status -ne 0 || $out != Done. || ! -f $netmail/$file ]]; then
    fail "$name" "exit status $status, output: $out" "netmail: $(ls -A "$netmail")"
    return
  fi
  local body header prefix suffix
  header=$(head -c 190 "$netmail/$file" | hex)
  body=$(tail -c +191 "$netmail/$file" | hex)
  # from_name, to_name and subject, NUL-padded, then the attribute word
  # 0x0103 (private, crash, local) at offset 186.
  local names
  names=$(printf 'Ann Sysop' | hex)
  prefix=$(printf '\001INTL 2:5020/200 2:5020/100\r\001MSGID: 2:5020/100.7 ' | hex)
  suffix=$(printf '\r\001FMPT 7\r\001TOPT 3\rInstalled\rand running\r\000' | hex)
  if [[ ${header:0:${#names}} != "$names" || ${header:372:4} != 0301 ]]; then
    fail "$name" "header: $header"
  elif [[ ! $body =~ ^${prefix}((3[0-9]|4[1-6]){8})${suffix}$ ]]; then
    fail "$name" "message after the header: $body"
  else
    local serial
    # The eight hexadecimal digits, from their byte values in hex.
    # shellcheck disable=SC2001
    serial=$(printf '%b' "$(sed 's/../\\x&/g' <<<"${BASH_REMATCH[1]}")")
    serial=$((16#$serial))
    # The message time, or one above the serial before it where that is
    # not below the time: the messages here come within a second or two.
    local low=$before high=$after
    ((last_serial + 1 <= low)) || low=$((last_serial + 1))
    ((last_serial + 1 <= high)) || high=$((last_serial + 1))
    if ((serial < low || serial > high)); then
      fail "$name" "MSGID serial $serial is not the time of the run nor the next serial ($low to $high)"
    else
      ok "$name"
    fi
    last_serial=$serial
  fi
}

write_message "bin/nota writes 2.msg" 2.msg "$program"
if [[ -e $semaphore ]]; then
  fail "the OS/2 edition leaves a missing semaphore missing" "$(ls -l "$semaphore")"
fi
write_message "bin/nota-dos writes 3.msg" 3.msg "$dos_link"
if [[ -f $semaphore && ! -s $semaphore ]]; then
  ok "the DOS edition creates the configured semaphore"
else
  fail "the DOS edition creates the configured semaphore" "$(ls -l "$semaphore" 2>&1)"
fi
leftover=()
for file in "$netmail"/* "$netmail"/.*; do
  case ${file##*/} in 2.msg | 3.msg | .nota-serial | .nota-serial.???????? | . | .. | '*' | '.*') ;; *) leftover+=("${file##*/}") ;; esac
done
if [[ ${#leftover[@]} -gt 0 ]]; then
  fail "nothing else in the netmail directory" "${leftover[*]}"
fi

# --- installed again over the set-up program ----------------------------------

tail -c "$trailer_size" "$program" >"$work/setup.trailer"
if cmp -s "$work/setup.trailer" <(tail -c "$trailer_size" "$finished"); then
  fail "setup changed the trailer" "the set-up program holds the factory trailer still"
fi
if [[ $mode == reset ]]; then
  if ! "$cmake" -S "$reset_source" -B "$build" -DNOTA_RESET_SETTINGS=ON >"$work/configure.log" 2>&1; then
    abort "configured again with NOTA_RESET_SETTINGS=ON" "$(cat "$work/configure.log")"
  fi
  install_once
  if cmp -s "$program" "$expected" &&
      said_settings "the factory settings (NOTA_RESET_SETTINGS, for this install only)"; then
    ok "with NOTA_RESET_SETTINGS on, an install brings back the factory settings"
  else
    fail "with NOTA_RESET_SETTINGS on, an install brings back the factory settings" \
      "the installed program equals the factory one: $(cmp -s "$program" "$expected" && echo yes || echo no)" \
      "install output: $(cat "$work/install.log")"
  fi
  # The next install from the same tree keeps what the sysop set up since.
  cat "$work/bare" "$work/setup.trailer" >"$work/kept"
  cp "$work/kept" "$program"
  install_once
  expect_kept "NOTA_RESET_SETTINGS acts for one install only: the next keeps the settings"
  expect_eq "NOTA_RESET_SETTINGS in the cache afterwards" \
    "$(sed -n 's/^NOTA_RESET_SETTINGS:BOOL=//p' "$build/CMakeCache.txt")" OFF
  finish
fi
install_once

cat "$work/bare" "$work/setup.trailer" >"$work/kept"
expect_kept "an install over the set-up program keeps its settings"
write_message "bin/nota installed again writes 4.msg with those settings" 4.msg "$program"

# A program whose trailer is gone or damaged passes nothing on: the install
# gives the factory settings, and says so.
damage() {
  case $1 in
    "a changed magic")
      printf 'kv' | dd of="$program" bs=1 conv=notrunc \
        seek=$(($(stat -c %s "$program") - trailer_size)) 2>/dev/null ;;
    "the magic one byte early")
      printf 'KV' | dd of="$program" bs=1 conv=notrunc \
        seek=$(($(stat -c %s "$program") - trailer_size - 1)) 2>/dev/null
      printf 'V' | dd of="$program" bs=1 conv=notrunc \
        seek=$(($(stat -c %s "$program") - trailer_size + 1)) 2>/dev/null ;;
    "fewer bytes than a trailer") printf 'KV' >"$program" ;;
  esac
}
for damage in "a changed magic" "the magic one byte early" "fewer bytes than a trailer"; do
  cp "$work/kept" "$program"
  damage "$damage"
  install_once
  if cmp -s "$program" "$expected" &&
      said_settings "the factory settings (the program it replaced held none)"; then
    ok "over a program with $damage, an install gives the factory settings"
  else
    fail "over a program with $damage, an install gives the factory settings" \
      "last bytes installed: $(tail -c 8 "$program" | hex)" \
      "install output: $(cat "$work/install.log")"
  fi
done

finish
