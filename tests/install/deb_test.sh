#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg, runs nota from PATH and
# purges the package again.
#
# Usage: deb_test.sh SOURCE_DIR CMAKE CPACK GENERATOR CXX WANTED
#   SOURCE_DIR  the project, configured afresh in a temporary tree whose
#               factory settings name a temporary netmail directory
#   WANTED      ON when the build asked for this test; without it the test
#               runs only when CI is set in the environment
#
# The package goes into the running system, so the test runs only as root
# and only when asked, and it leaves the system as it found it: it skips
# when a nota package or nota files are there already, and it purges its
# package on every way out.
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage,
# 77 when the test is not wanted here or cannot run (CTest reports a skip).
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 6 ]]; then
  echo "usage: $0 SOURCE_DIR CMAKE CPACK GENERATOR CXX WANTED" >&2
  exit 2
fi
source_dir=$1 cmake=$2 cpack=$3 generator=$4 cxx=$5 wanted=$6

skip() {
  echo "skipped: $1"
  exit 77
}

case $wanted in
  ON | on | 1 | TRUE | true | YES | yes) ;;
  *)
    [[ -n ${CI:-} ]] ||
      skip "installs a package into this system; runs when CI is set or with -DNOTA_TEST_DEB_INSTALL=ON"
    ;;
esac
[[ $(id -u) -eq 0 ]] || skip "dpkg -i needs root"
for tool in dpkg dpkg-deb dpkg-query; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
status=$(dpkg-query -W -f='${Status}' nota 2>/dev/null || true)
if [[ -n $status && $status != *not-installed* ]]; then
  skip "a nota package is installed already; the test would replace it"
fi
for name in nota nota-dos; do
  if found=$(command -v "$name"); then
    skip "$found is on PATH already; the test would not know which one runs"
  fi
done
for file in /usr/bin/nota /usr/bin/nota-dos /usr/share/man/man1/nota.1.gz \
    /usr/share/man/man1/nota-dos.1.gz; do
  if [[ -e $file || -L $file ]]; then
    skip "$file exists already; dpkg would overwrite it"
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nota-deb.XXXXXX")
installed=0
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  if [[ $installed -eq 1 ]]; then
    dpkg --purge nota >"$work/purge.log" 2>&1 || {
      echo "FAIL dpkg --purge nota"
      sed 's/^/  # /' "$work/purge.log"
    }
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failed=0
ok() { printf 'ok   %s\n' "$1"; }
fail() {
  printf 'FAIL %s\n' "$1"
  shift
  local line
  for line in "$@"; do printf '%s\n' "$line" | sed 's/^/  # /'; done
  failed=1
}
# step NAME COMMAND...: runs a step whose failure ends the test.
step() {
  local name=$1
  shift
  if ! "$@" >"$work/step.log" 2>&1; then
    fail "$name" "$(tail -n 40 "$work/step.log")"
    exit 1
  fi
  ok "$name"
}

netmail=$work/netmail
semaphore=$work/newnet.now
if [[ ${#netmail} -gt 79 || ${#semaphore} -gt 79 ]]; then
  fail "temporary directory" "$work is too long for the settings; set TMPDIR to a shorter directory"
  exit 1
fi
mkdir "$netmail" "$work/run"

jobs=$(nproc 2>/dev/null || echo 2)
step "configure a tree whose factory netmail directory is $netmail" \
  "$cmake" -S "$source_dir" -B "$work/build" -G "$generator" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=OFF -DNOTA_NETMAIL_DIR="$netmail" \
  -DNOTA_SEMAPHORE="$semaphore" -DNOTA_ORIGIN=2:5020/100.7
step "build it" "$cmake" --build "$work/build" --parallel "$jobs"
# shellcheck disable=SC2317  # called by step
pack() ( cd "$work/build" && "$cpack" -G DEB )
step "cpack -G DEB" pack

debs=("$work"/build/nota_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  fail "one package nota_<version>_<arch>.deb" "$(ls "$work/build")"
  exit 1
fi
deb=${debs[0]}

# --- the package ------------------------------------------------------------

contents=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
missing=()
for entry in ./usr/bin/nota "./usr/bin/nota-dos -> nota" \
    ./usr/share/man/man1/nota.1.gz "./usr/share/man/man1/nota-dos.1.gz -> nota.1.gz"; do
  grep -q -x -F -e "$entry" <<<"$contents" || missing+=("$entry")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  ok "the package holds nota, the nota-dos link and the man pages"
else
  fail "the package holds nota, the nota-dos link and the man pages" \
    "missing: ${missing[*]}" "contents:" "$contents"
fi
package=$(dpkg-deb -f "$deb" Package)
depends=$(dpkg-deb -f "$deb" Depends)
if [[ $package == nota && $depends == *libc6* ]]; then
  ok "package nota, depending on libc6 ($depends)"
else
  fail "package nota, depending on libc6" "Package: $package" "Depends: $depends"
fi

# --- installed --------------------------------------------------------------

installed=1
step "dpkg -i ${deb##*/}" dpkg -i "$deb"
status=$(dpkg-query -W -f='${Status}' nota)
[[ $status == "install ok installed" ]] || fail "dpkg knows nota as installed" "$status"

found=$(command -v nota || true)
if [[ -z $found || $(readlink -f "$found") != /usr/bin/nota ]]; then
  fail "nota on PATH is the package's /usr/bin/nota" "found: ${found:-nothing}"
  exit 1
fi
ok "nota on PATH is the package's /usr/bin/nota"

cd "$work/run"
# write NAME FILE COMMAND: the command, found on PATH, writes FILE.
write() {
  local name=$1 file=$2 out status=0
  out=$(printf 'Sent from the package\n' |
    "$3" CP "Ann Sysop" "Mira Holst" 2:5020/200.3 "Package check" 2>&1) || status=$?
  if [[ $status -ne 0 || $out != Done. || ! -f $netmail/$file ]]; then
    fail "$name" "exit status $status, output: $out" "netmail: $(ls -A "$netmail")"
    return
  fi
  local expected
  expected=$(printf '\001INTL 2:5020/200 2:5020/100\r\001MSGID: 2:5020/100.7 ')
  if ! grep -a -q -F -e "$expected" "$netmail/$file" ||
      ! grep -a -q -F -e "$(printf '\001FMPT 7\r\001TOPT 3\rSent from the package\r')" "$netmail/$file"; then
    fail "$name" "the control lines or the text are not those of the message: $(od -c "$netmail/$file" | tail -n 8)"
    return
  fi
  ok "$name"
}
write "nota from PATH writes 1.msg with the package's settings" 1.msg nota
write "nota-dos from PATH writes 2.msg" 2.msg nota-dos
if [[ -f $semaphore ]]; then
  ok "nota-dos creates the package's semaphore"
else
  fail "nota-dos creates the package's semaphore" "$(ls -A "$work")"
fi

page=/usr/share/man/man1/nota.1.gz
if [[ -f $page ]]; then
  if cmp -s <(gzip -dc "$page") "$source_dir/doc/nota.1" &&
      [[ $(readlink /usr/share/man/man1/nota-dos.1.gz) == nota.1.gz ]]; then
    ok "the man pages are installed"
  else
    fail "the man pages are installed" "$(ls -l /usr/share/man/man1/nota*)"
  fi
elif grep -s -q 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  echo "note: dpkg here excludes /usr/share/man; the man pages were checked in the package only"
else
  fail "the man pages are installed" "$page is missing"
fi

# --- removed ----------------------------------------------------------------

step "dpkg --purge nota" dpkg --purge nota
installed=0
left=()
for file in /usr/bin/nota /usr/bin/nota-dos /usr/share/man/man1/nota.1.gz \
    /usr/share/man/man1/nota-dos.1.gz; do
  if [[ -e $file || -L $file ]]; then left+=("$file"); fi
done
status=$(dpkg-query -W -f='${Status}' nota 2>/dev/null || true)
if [[ ${#left[@]} -eq 0 && ( -z $status || $status == *not-installed* ) ]]; then
  ok "the purge leaves no nota behind"
else
  fail "the purge leaves no nota behind" "left: ${left[*]:-none}" "status: $status"
fi

exit "$failed"
