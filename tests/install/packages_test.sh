#!/usr/bin/env bash
# Builds the Debian packages the way Debian builds them, from a copy of the
# commit checked out (git archive HEAD: what a clean clone holds), and
# checks them: dpkg-buildpackage -us -uc builds the source package and the
# native package (the build runs the unit and end-to-end tests), then
# dpkg-buildpackage -a builds the packages of arm64, armhf and s390x with
# Debian's cross tool chains (no tests there: they run under qemu in the
# cross builds of the project). lintian --pedantic finds no error and no
# warning in any .changes (the source package, the packages and their
# debug symbols); each package's Architecture is its own, its program runs
# (under qemu for the foreign ones), keeps its trailer, depends on the C
# library version it needs and is hardened (hardening_test.sh); and
# autopkgtest, with the null runner, runs the package's tests against the
# installed native package (root only: it installs the package, and purges
# it afterwards).
#
# Usage: packages_test.sh SOURCE_DIR [JOBS]
#   SOURCE_DIR  a git checkout of the project; its HEAD is built
#   JOBS        parallel jobs of each build (default: the processors)
# Exit status: 0 when every check passed, 1 when one failed, 2 on bad usage.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 SOURCE_DIR [JOBS]" >&2
  exit 2
fi
source_dir=$1 jobs=${2:-$(nproc)}

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
need git dpkg-buildpackage dpkg-deb lintian hardening-check readelf

package_work nota-packages

version=$(git -C "$source_dir" show HEAD:debian/changelog | sed -n '1s/^nota (\([^)]*\)).*/\1/p')
native=$(dpkg --print-architecture)
src=$work/nota-$version
mkdir "$src"
git -C "$source_dir" archive HEAD | tar -x -C "$src"

# The native build (with its tests) and the three cross builds run at
# once, each in a copy of its own (dpkg-buildpackage works in debian/ of
# the tree it builds); the cross builds' files join the native's in $work.
declare -A triplets=([arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu)
declare -A qemus=([arm64]=qemu-aarch64 [armhf]=qemu-arm [s390x]=qemu-s390x)
cross=(arm64 armhf s390x)
declare -A pids
(cd "$src" && env DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc) \
  >"$work/native.log" 2>&1 &
pids[native]=$!
for arch in "${cross[@]}"; do
  mkdir -p "$work/$arch/nota-$version"
  git -C "$source_dir" archive HEAD | tar -x -C "$work/$arch/nota-$version"
  (cd "$work/$arch/nota-$version" &&
     env DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b -a"$arch" -Pnocheck) \
    >"$work/$arch.log" 2>&1 &
  pids[$arch]=$!
done

# built NAME BUILD: how the build BUILD (native or an architecture) ended.
built() {
  local name=$1 build=$2
  if wait "${pids[$build]}"; then
    ok "$name"
  else
    fail "$name" "$(tail -n 60 "$work/$build.log")"
    return 1
  fi
}
built "dpkg-buildpackage -us -uc builds nota $version from git archive HEAD" native || true
# What the full build gives: the source package and the native packages.
for file in "nota_$version.dsc" "nota_$version.tar.xz" "nota_${version}_$native.changes" \
    "nota_${version}_$native.deb" "nota-dbgsym_${version}_$native.deb"; do
  [[ -f $work/$file ]] || problem "no $file: $(ls "$work")"
done
report "the build gives the .dsc, the .tar.xz, the .changes and the packages"
for arch in "${cross[@]}"; do
  built "dpkg-buildpackage -a $arch builds nota_${version}_$arch.deb" "$arch" || continue
  mv "$work/$arch"/*_"$arch".* "$work/"
done
[[ $failed -eq 0 ]] || abort "every package builds"

# The source package of a used clone: what the README's commands and the
# cross packages leave beside the tracked files stays out of it, so it
# holds what the one built from git archive holds.
used=$work/used/nota-$version
mkdir -p "$used"
git -C "$source_dir" archive HEAD | tar -x -C "$used"
mkdir -p "$used/netmail" "$used/build/tests" "$used/build-all/native" "$used/obj-aarch64-linux-gnu/src"
for junk in netmail/2.msg netmail/.nota-serial netmail/.nota-serial.6B3BCF5D .nota-serial \
    .nota-serial.6B3BCF5D build/tests/x build-all/native/x \
    obj-aarch64-linux-gnu/src/main.o; do
  echo junk >"$used/$junk"
done
if (cd "$used" && dpkg-source -b . >"$work/used.log" 2>&1); then
  expect_eq "the source package of a used clone" \
    "$(tar -tf "$work/used/nota_$version.tar.xz" | sed 's|^[^/]*/||' | sort)" \
    "$(tar -tf "$work/nota_$version.tar.xz" | sed 's|^[^/]*/||' | sort)"
else
  problem "dpkg-source -b in a used clone: $(cat "$work/used.log")"
fi
report "the source package of a used clone holds the tracked files only (no netmail/, build trees, obj-*)"

# The native package's factory settings are a Debian FTN system's.
rm -rf "$work/content"
dpkg-deb -x "$work/nota_${version}_$native.deb" "$work/content"
expect_eq "nota-settings on the package's nota" \
  "$("$work/content/usr/bin/nota-settings" "$work/content/usr/bin/nota" 2>&1)" \
  "netmail=/var/spool/ftn/netmail
semaphore=nul
origin=2:5020/100"
report "the package's nota has the netmail directory /var/spool/ftn/netmail and no semaphore"

# Under Debian's build flags the build warns of nothing (and a new warning
# would have failed it: the package builds with -Werror).
logs=("$work/native.log")
for arch in "${cross[@]}"; do logs+=("$work/$arch.log"); done
warnings=$(grep -h -E ':[0-9]+:([0-9]+:)? warning: ' "${logs[@]}" || true)
[[ -z $warnings ]] || problem "warnings in the build logs: $warnings"
grep -q -e '-Werror' "$work/native.log" || problem "the native build compiles without -Werror"
report "the package builds with -Werror and warns of nothing"

# --- lintian ------------------------------------------------------------------

# lintian runs as root in CI, which it warns about on standard error. The
# four run at once.
declare -A lintians
for changes in "$work"/nota_"$version"_*.changes; do
  lintian --pedantic --info --display-experimental "$changes" >"$changes.lintian" 2>&1 &
  lintians[$changes]=$!
done
for changes in "$work"/nota_"$version"_*.changes; do
  name="lintian --pedantic finds no error and no warning in ${changes##*/}"
  status=0
  wait "${lintians[$changes]}" || status=$?
  tags=$(grep -E '^[EW]: ' "$changes.lintian" || true)
  # The dialog's "choise" is kept on purpose, and overridden for each
  # program that carries it.
  tags+=$(grep -E '^[IP]: .*spelling-error-in-binary choise' "$changes.lintian" || true)
  if [[ $status -eq 0 && -z $tags ]]; then
    ok "$name"
    grep -E '^[IPX]: ' "$changes.lintian" | sed 's/^/  # note: /' || true
  else
    fail "$name" "exit status $status" "$(cat "$changes.lintian")"
  fi
done

# --- each package ------------------------------------------------------------

for arch in "$native" arm64 armhf s390x; do
  deb=$work/nota_${version}_$arch.deb
  dbgsym=$work/nota-dbgsym_${version}_$arch.deb
  name="${deb##*/}: Architecture $arch, its nota runs and has its trailer"
  field=$(dpkg-deb --field "$deb" Architecture)
  rm -rf "$work/content"
  dpkg-deb -x "$deb" "$work/content"
  program=$work/content/usr/bin/nota
  run=("$program")
  objdump=objdump
  if [[ $arch != "$native" ]]; then
    can_check "$name" "${qemus[$arch]}" "${triplets[$arch]}-objdump" || continue
    run=("${qemus[$arch]}" -L "/usr/${triplets[$arch]}" "$program")
    objdump=${triplets[$arch]}-objdump
  fi
  usage=$("${run[@]}" || true)
  usage=${usage%%$'\n'*}
  magic=$(dd if="$program" bs=1 count=2 status=none \
             skip=$(($(stat -c %s "$program") - trailer_size)))
  expect_eq "Architecture" "$field" "$arch"
  expect_eq "its nota's first line" "$usage" Usage:
  expect_eq "its trailer's magic" "$magic" KV
  report "$name"
  bash "$here/depends_test.sh" "$deb" "$objdump" || failed=$((failed + 1))
  bash "$here/hardening_test.sh" "$deb" "$dbgsym" || failed=$((failed + 1))
done

# --- autopkgtest ------------------------------------------------------------

name="autopkgtest runs the package's tests against nota_${version}_$native.deb"
if can_check "$name" root autopkgtest dpkg-query; then
  status=$(dpkg-query -W -f='${Status}' nota 2>/dev/null || true)
  if [[ -n $status && $status != *not-installed* ]]; then
    # Under CI the machine is fresh; elsewhere the installed nota is the
    # sysop's.
    if under_ci; then
      fail "$name" "a nota package is installed already: $status"
    else
      skip "$name" "a nota package is installed already; autopkgtest would replace it"
    fi
  else
    installed=1
    status=0
    autopkgtest "$work/nota_${version}_$native.deb" "$src" -- null >"$work/autopkgtest.log" 2>&1 ||
      status=$?
    summary=$(sed -n '/@@@@@@@@ summary/,$p' "$work/autopkgtest.log" | tail -n +2 |
      grep -E '^[a-z-]+ +(PASS|FAIL|SKIP|FLAKY)' || true)
    # 0: every test passed; 2: one was skipped (the manual page, where dpkg
    # leaves manual pages out).
    if [[ $status -eq 0 || ( $status -eq 2 && $summary != *FAIL* && $summary != *FLAKY* ) ]] &&
        [[ -n $summary ]]; then
      ok "$name"
      printf '%s\n' "$summary" | sed 's/^/  # /'
    else
      fail "$name" "exit status $status" "$(grep -v '^Get:\|Reading database' "$work/autopkgtest.log" | tail -n 80)"
    fi
    if dpkg --purge nota >"$work/purge.log" 2>&1; then
      installed=0
    fi
  fi
fi
finish
