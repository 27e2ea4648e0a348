#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage from a copy of the
# sources and checks its contents, its maintainer scripts, its dependency
# on the C library version its program needs, its hardening and lintian's
# report on it; installs it with
# dpkg, runs nota from PATH, sets it up with nota-dos /setup, upgrades it
# to a package of a higher version with other factory settings, reinstalls
# that, and checks after each that the settings from setup are in the
# program; over a damaged trailer, a reinstall gives the factory settings.
# Removes and purges the package and checks that nothing of it is left.
#
# Usage: deb_test.sh SOURCE_DIR WANTED
#   SOURCE_DIR  the project, copied to a temporary directory (the files git
#               knows there, or all but build trees) and built there with
#               factory settings that name a temporary netmail directory
#   WANTED      ON when the build asked for this test; without it the test
#               runs only when CI is set in the environment
#
# The package goes into the running system, so the test runs only as root
# and only when asked, and it leaves the system as it found it: it skips
# when a nota package or nota files are there already, and it purges its
# package on every way out.
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage,
# 77 when the test is not wanted here or cannot run (CTest reports a skip;
# under CI, without root or dpkg, that is 1).
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 2 ]]; then
  echo "usage: $0 SOURCE_DIR WANTED" >&2
  exit 2
fi
source_dir=$1 wanted=$2

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case $wanted in
  ON | on | 1 | TRUE | true | YES | yes) ;;
  *)
    under_ci ||
      skip_suite "installs a package into this system; runs when CI is set or with -DNOTA_TEST_DEB_INSTALL=ON"
    ;;
esac
need root dpkg dpkg-deb dpkg-query dpkg-buildpackage
status=$(dpkg-query -W -f='${Status}' nota 2>/dev/null || true)
if [[ -n $status && $status != *not-installed* ]]; then
  skip_suite "a nota package is installed already; the test would replace it"
fi
for name in nota nota-dos; do
  if found=$(command -v "$name"); then
    skip_suite "$found is on PATH already; the test would not know which one runs"
  fi
done
# Everything the package installs or makes.
package_files=(/usr/bin/nota /usr/bin/nota-dos /usr/bin/nota-settings
  /usr/share/man/man1/nota.1.gz /usr/share/man/man1/nota-dos.1.gz
  /usr/share/man/man1/nota-settings.1.gz /usr/share/doc/nota
  /usr/share/lintian/overrides/nota /var/lib/nota)
for file in "${package_files[@]}" /usr/bin/nota.*; do
  if [[ -e $file || -L $file ]]; then
    skip_suite "$file exists already; dpkg would overwrite it"
  fi
done

package_work nota-deb

# step NAME COMMAND...: runs a step whose failure ends the test.
step() {
  local name=$1
  shift
  if ! "$@" >"$work/step.log" 2>&1; then
    abort "$name" "$(tail -n 40 "$work/step.log")"
  fi
  ok "$name"
}

# The first package's factory settings, the second's, and the sysop's.
netmail=$work/netmail
semaphore=$work/newnet.now
netmail2=$work/netmail2
sysop_netmail=$work/sysop-netmail
sysop_semaphore=$work/sysop-newnet.now
if [[ ${#sysop_semaphore} -gt 79 ]]; then
  abort "temporary directory" "$work is too long for the settings; set TMPDIR to a shorter directory"
fi
mkdir "$netmail" "$netmail2" "$sysop_netmail" "$work/run"

jobs=$(nproc 2>/dev/null || echo 8)
[[ $jobs -le 8 ]] || jobs=8
version=$(sed -n '1s/^nota (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")
src=$work/src/nota-$version
mkdir -p "$src"
# copy_sources: the project's files into $src, as a clean clone has them.
# shellcheck disable=SC2317  # called by step
copy_sources() {
  if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
      tar --null --ignore-failed-read -T - -c) | tar -x -C "$src"
  else
    tar -C "$source_dir" --exclude='./build*' --exclude=./.git --exclude='./obj-*' \
      --exclude=./debian/nota --exclude=./debian/.debhelper -c . | tar -x -C "$src"
  fi
}
step "copy the sources of nota $version" copy_sources
# build DIRECTORY NETMAIL SEMAPHORE ORIGIN: dpkg-buildpackage builds the
# package with these factory settings (no tests: the build's own suite
# runs elsewhere), and its two packages go to DIRECTORY.
# shellcheck disable=SC2317  # called by step
build() (
  cd "$src" && rm -f ../*.deb &&
    NOTA_NETMAIL_DIR=$2 NOTA_SEMAPHORE=$3 NOTA_ORIGIN=$4 \
    DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b -Pnocheck &&
    mkdir "$1" && mv ../nota_*.deb ../nota-dbgsym_*.deb "$1/"
)
step "dpkg-buildpackage, factory netmail directory $netmail" \
  build "$work/first" "$netmail" "$semaphore" 2:5020/100.7
deb=$(echo "$work"/first/nota_*.deb)
dbgsym=$(echo "$work"/first/nota-dbgsym_*.deb)

# The upgrade: the same sources, a higher version, other factory settings.
upgrade_version=$version.1
# shellcheck disable=SC2317  # called by step
new_version() {
  { printf 'nota (%s) unstable; urgency=medium\n\n  * A package to upgrade to.\n\n' "$upgrade_version"
    printf ' -- %s  %s\n\n' "$(sed -n 's/^ -- \(.*>\)  .*/\1/p;T;q' "$src/debian/changelog")" \
      "$(date -R)"
    cat "$src/debian/changelog"; } >"$src/debian/changelog.new" &&
    mv "$src/debian/changelog.new" "$src/debian/changelog"
}
step "a changelog entry of version $upgrade_version" new_version
step "dpkg-buildpackage $upgrade_version, factory netmail directory $netmail2" \
  build "$work/second" "$netmail2" "" 2:5020/999
deb2=$(echo "$work"/second/nota_*.deb)
# The programs as the packages hold them.
dpkg-deb -x "$deb" "$work/first/tree"
dpkg-deb -x "$deb2" "$work/second/tree"
program1=$work/first/tree/usr/bin/nota
program2=$work/second/tree/usr/bin/nota

# --- the package ------------------------------------------------------------

contents=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
missing=()
for entry in ./usr/bin/nota "./usr/bin/nota-dos -> nota" ./usr/bin/nota-settings \
    ./usr/share/man/man1/nota.1.gz "./usr/share/man/man1/nota-dos.1.gz -> nota.1.gz" \
    ./usr/share/man/man1/nota-settings.1.gz \
    ./usr/share/doc/nota/copyright ./usr/share/doc/nota/changelog.gz \
    ./usr/share/doc/nota/README.md.gz ./usr/share/lintian/overrides/nota; do
  grep -q -x -F -e "$entry" <<<"$contents" || missing+=("$entry")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  ok "the package holds nota, the nota-dos link, nota-settings, the man pages, copyright, changelog and README"
else
  fail "the package holds nota, the nota-dos link, nota-settings, the man pages, copyright, changelog and README" \
    "missing: ${missing[*]}" "contents:" "$contents"
fi
# The copyright file is machine-readable; the text of its license, in the
# stand-alone License paragraph (the last), is LICENSE's from the
# permission on, as a field's continuation lines.
copyright=$work/first/tree/usr/share/doc/nota/copyright
license=$(awk '/^License: Expat$/ { text = ""; on = 1; next }
  on && /^ / { text = text $0 "\n"; next } { on = 0 } END { printf "%s", text }' "$copyright" |
  sed 's/^ //; s/^\.$//')
if [[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" &&
    -n $license && $license == "$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")" ]]; then
  ok "the copyright file is machine-readable and holds the LICENSE"
else
  fail "the copyright file is machine-readable and holds the LICENSE" "$(cat "$copyright")"
fi
# The maintainer scripts are debian/'s, with debhelper's part empty.
dpkg-deb -e "$deb" "$work/first/control"
for script in preinst postinst postrm; do
  if cmp -s "$work/first/control/$script" \
      <(sed 's/^#DEBHELPER#$//' "$source_dir/debian/nota.$script"); then
    ok "the package's $script is debian/nota.$script"
  else
    fail "the package's $script is debian/nota.$script" \
      "$(diff "$work/first/control/$script" "$source_dir/debian/nota.$script" || true)"
  fi
done
package=$(dpkg-deb -f "$deb" Package)
maintainer=$(dpkg-deb -f "$deb" Maintainer)
changelog=$(gzip -dc "$work/first/tree/usr/share/doc/nota/changelog.gz")
if [[ $package == nota && $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\.[^@\>]+\>$ &&
    $(head -n 1 <<<"$changelog") == "nota ($version) "* &&
    $(grep '^ -- ' <<<"$changelog") == " -- $maintainer  "* ]]; then
  ok "package nota $version by $maintainer"
else
  fail "package nota, maintainer Name <address>, changelog of this version" \
    "Package: $package" "Maintainer: $maintainer" "changelog: $changelog"
fi
bash "$(dirname "$0")/depends_test.sh" "$deb" || failed=$((failed + 1))
bash "$(dirname "$0")/hardening_test.sh" "$deb" "$dbgsym" || failed=$((failed + 1))

# lintian runs as root here, which it warns about on standard error.
if command -v lintian >/dev/null; then
  status=0
  lintian --pedantic --info "$deb" >"$work/lintian.log" 2>&1 || status=$?
  errors=$(grep -E '^[EW]: ' "$work/lintian.log" || true)
  if [[ -z $errors && $status -eq 0 ]]; then
    ok "lintian --pedantic reports no error and no warning"
    grep -E '^[IP]: ' "$work/lintian.log" | sed 's/^/  # note: /' || true
  else
    fail "lintian --pedantic reports no error and no warning" "exit status $status" \
      "$(cat "$work/lintian.log")"
  fi
else
  fail "lintian --pedantic reports no error and no warning" \
    "lintian is not installed (tools/install_deps.sh installs it)"
fi

# --- installed --------------------------------------------------------------

installed=1
# dpkg_install NAME DEB: dpkg -i DEB, its output in $work/dpkg.log.
dpkg_install() {
  if ! dpkg -i "$2" >"$work/dpkg.log" 2>&1; then
    abort "$1" "$(tail -n 40 "$work/dpkg.log")"
  fi
  local status
  status=$(dpkg-query -W -f='${Status} ${Version}' nota)
  if [[ $status != "install ok installed $(dpkg-deb -f "$2" Version)" ]]; then
    abort "$1" "dpkg knows nota as: $status"
  fi
  local temporaries=(/usr/bin/nota.*)
  if [[ -e ${temporaries[0]} ]]; then
    fail "$1" "left beside the program: ${temporaries[*]}"
    return
  fi
  ok "$1"
}
dpkg_install "dpkg -i ${deb##*/}" "$deb"

found=$(command -v nota || true)
if [[ -z $found || $(readlink -f "$found") != /usr/bin/nota ]]; then
  abort "nota on PATH is the package's /usr/bin/nota" "found: ${found:-nothing}"
fi
ok "nota on PATH is the package's /usr/bin/nota"
if cmp -s /usr/bin/nota "$program1" && ! grep -q '^nota: ' "$work/dpkg.log" &&
    [[ ! -e /var/lib/nota ]]; then
  ok "a first install keeps the package's factory settings"
else
  fail "a first install keeps the package's factory settings" "$(cat "$work/dpkg.log")" \
    "$(ls -l /usr/bin/nota "$program1" /var/lib/nota 2>&1)"
fi

cd "$work/run"
# write NAME DIRECTORY FILE ORIGIN POINT COMMAND: the command, found on
# PATH, writes FILE into DIRECTORY from ORIGIN, a point POINT of it.
write() {
  local name=$1 directory=$2 file=$3 origin=$4 point=$5 out status=0
  out=$(printf 'Sent from the package\n' |
    "$6" CP "Ann Sysop" "Mira Holst" 2:5020/200.3 "Package check" 2>&1) || status=$?
  if [[ $status -ne 0 || $out != Done. || ! -f $directory/$file ]]; then
    fail "$name" "exit status $status, output: $out" "netmail: $(ls -A "$directory")"
    return
  fi
  local expected
  expected=$(printf '\001INTL 2:5020/200 %s\r\001MSGID: %s.%s ' "$origin" "$origin" "$point")
  if ! grep -a -q -F -e "$expected" "$directory/$file" ||
      ! grep -a -q -F -e "$(printf '\001FMPT %s\r\001TOPT 3\rSent from the package\r' "$point")" "$directory/$file"; then
    fail "$name" "the control lines or the text are not those of the message: $(od -c "$directory/$file" | tail -n 8)"
    return
  fi
  ok "$name"
}
write "nota from PATH writes 2.msg with the package's settings" "$netmail" 2.msg 2:5020/100 7 nota
write "nota-dos from PATH writes 3.msg" "$netmail" 3.msg 2:5020/100 7 nota-dos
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

# --- set up, upgraded, reinstalled ------------------------------------------

status=0
out=$(printf '%s\n' "$sysop_netmail" 2:5020/300.4 "$sysop_semaphore" | nota-dos /setup 2>&1) ||
  status=$?
if [[ $status -ne 0 ]]; then
  abort "nota-dos /setup" "exit status $status, output: $out"
fi
tail -c 170 /usr/bin/nota >"$work/setup.trailer"
ok "nota-dos /setup"

# has_setup NAME DEB: /usr/bin/nota is the package's program with the
# trailer setup wrote, shows setup's answers and writes with them.
has_setup() {
  local name=$1 file=$2 packaged=$3 out status=0
  if cat <(head -c -170 "$packaged") "$work/setup.trailer" | cmp -s - /usr/bin/nota &&
      [[ $(stat -c '%a %U %G' /usr/bin/nota) == "755 root root" ]]; then
    ok "$name: /usr/bin/nota is the new program with setup's trailer"
  else
    fail "$name: /usr/bin/nota is the new program with setup's trailer" \
      "$(ls -l /usr/bin/nota "$packaged")" "last bytes: $(tail -c 8 /usr/bin/nota | od -An -tx1)"
  fi
  # The dialog offers the settings it finds; without answers it stops.
  out=$(nota-dos /setup </dev/null 2>&1) || status=$?
  if [[ $status -eq 6 && $out == "NetMail directory [$sysop_netmail]: " ]]; then
    ok "$name: setup offers the netmail directory setup stored"
  else
    fail "$name: setup offers the netmail directory setup stored" "exit status $status, output: $out"
  fi
  rm -f "$sysop_semaphore"
  write "$name: nota-dos writes $file with setup's settings" "$sysop_netmail" "$file" 2:5020/300 4 nota-dos
  [[ -f $sysop_semaphore ]] || fail "$name: nota-dos creates setup's semaphore" "$(ls -A "$work")"
}

dpkg_install "dpkg -i ${deb2##*/} upgrades $version to $upgrade_version" "$deb2"
if grep -q -x -F "nota: /usr/bin/nota keeps the settings of the program it replaced" "$work/dpkg.log" &&
    [[ ! -e /var/lib/nota ]]; then
  ok "the upgrade says it kept the settings, and keeps no copy"
else
  fail "the upgrade says it kept the settings, and keeps no copy" "$(cat "$work/dpkg.log")" \
    "$(ls -lR /var/lib/nota 2>&1)"
fi
has_setup "upgraded" 2.msg "$program2"

dpkg_install "dpkg -i ${deb2##*/} again reinstalls $upgrade_version" "$deb2"
has_setup "reinstalled" 3.msg "$program2"

# A damaged trailer is not carried over: the new program keeps its own.
size=$(stat -c %s /usr/bin/nota)
printf 'kv' | dd of=/usr/bin/nota bs=1 seek=$((size - 170)) conv=notrunc 2>/dev/null
dpkg_install "dpkg -i ${deb2##*/} over a program with a damaged trailer" "$deb2"
if cmp -s /usr/bin/nota "$program2" &&
    grep -q -x -F "nota: /usr/bin/nota holds no valid settings; the new one keeps its factory settings" \
      "$work/dpkg.log"; then
  ok "over a damaged trailer the new program keeps its factory settings, and dpkg says so"
else
  fail "over a damaged trailer the new program keeps its factory settings, and dpkg says so" \
    "$(cat "$work/dpkg.log")" "last bytes: $(tail -c 8 /usr/bin/nota | od -An -tx1)"
fi

# --- removed ----------------------------------------------------------------

# left: the package's files that are still there.
left() {
  local file
  for file in "${package_files[@]}" /usr/bin/nota.*; do
    if [[ -e $file || -L $file ]]; then printf '%s ' "$file"; fi
  done
}
step "dpkg -r nota" dpkg -r nota
status=$(dpkg-query -W -f='${Status}' nota 2>/dev/null || true)
leftover=$(left)
if [[ -z $leftover && $status == "deinstall ok config-files" ]]; then
  ok "dpkg -r leaves no file of nota's"
else
  fail "dpkg -r leaves no file of nota's" "left: ${leftover:-none}" "status: $status"
fi
step "dpkg --purge nota" dpkg --purge nota
installed=0
status=$(dpkg-query -W -f='${Status}' nota 2>/dev/null || true)
leftover=$(left)
if [[ -z $leftover && ( -z $status || $status == *not-installed* ) ]]; then
  ok "the purge leaves no nota behind"
else
  fail "the purge leaves no nota behind" "left: ${leftover:-none}" "status: $status"
fi

finish
