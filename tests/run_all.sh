#!/usr/bin/env bash
# Builds NOTA and runs every test it has:
#   1. the normal build: unit tests, the program end to end under both
#      names, crashmail and binkd as real peers, the install, the file
#      systems, network shares (Samba and sshfs on loopback), the fault
#      suites, the benchmark's smoke run, the lint tests (shellcheck and
#      clang-format); then crash images of ext4 and
#      xfs built from a log of the block writes while runs went on;
#   2. cross builds for arm64, armhf and s390x: unit tests and the program
#      end to end under qemu, the same bytes as the x86_64 build's
#      messages and trailers;
#   2a. static programs for any Linux (x86_64, arm64, and ARMv6 for the
#      Raspberry Pi 1 and Zero): the ARMv6 build's unit tests and the
#      program end to end under qemu-arm as an ARM1176, and each tarball
#      and its program end to end in an empty root (chroot, root only);
#   2b. the Debian packages as Debian builds them, from git archive HEAD:
#      the source package and the native package with dpkg-buildpackage,
#      the arm64, armhf and s390x packages with dpkg-buildpackage -a;
#      lintian --pedantic on each .changes, each package's program run,
#      its trailer, its C library dependency and hardening-check, and
#      autopkgtest against the installed native package (root only);
#   3. the Windows builds (mingw-w64), x64 and 32-bit x86: unit tests, the
#      imports against the oldest Windows claimed, and nota.exe and
#      nota-dos.exe end to end under 64- and 32-bit wine, crashmail tossing
#      what they wrote, and each ZIP;
#   3a. the DOS program, NOTA.EXE: under DOSBox, its messages, outputs and
#      exit statuses against the DOS edition of the build of stage 1, on
#      host directories and FAT images, and its ZIP;
#   3b. reproducible builds: the Debian packages, the ZIPs and a static
#      tarball built twice, in other folders, at other times, under
#      another umask, locale and time zone, are the same bytes;
#   4. the same suite as 1 (but the Debian package) built with
#      AddressSanitizer and UndefinedBehaviorSanitizer;
#   5. each fuzz target for a short while from its committed corpus.
# Stops at the first stage that fails, with a nonzero exit status.
#
# The trees are this script's own, under build-all/, and each is configured
# with the plain factory settings as cmake/factory_settings.cmake defines
# them, whatever its cache held: what a tree such as build/ holds (the
# Quick start's netmail directory, say) stays there and changes nothing
# here, and the cross builds carry the trailer of the build they are
# compared with.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=SCRIPTDIR/lib.sh
source tests/lib.sh

jobs=$(nproc)
fuzz_seconds=${NOTA_FUZZ_SECONDS:-20}
trees=build-all
factory=(-DNOTA_FACTORY_SETTINGS=plain -UNOTA_NETMAIL_DIR -UNOTA_SEMAPHORE -UNOTA_ORIGIN)

echo "== build and test"
native=$trees/native
cmake -S . -B "$native" -DNOTA_WERROR=ON "${factory[@]}"
cmake --build "$native" -j"$jobs"
ctest --test-dir "$native" --output-on-failure -j"$jobs"

echo "== power loss: crash images of ext4 and xfs"
# Needs root: elsewhere it says so and skips (exit 77), under CI it fails.
python3 tests/powerloss/powerloss_test.py "$native/nota" "$native/nota_trailer" \
  "$native/tests/libnota_fixed_clock.so" || [[ $? -eq 77 ]]

echo "== cross builds, tested under qemu"
# qemu's user mode now and then hangs a test program's forked child before
# it execs (a threaded test forking under the emulator): such a case is
# stopped after two minutes and tried once more; a case that fails is not.
emulated=(--timeout 120 --repeat after-timeout:2)
# The build above is the reference the byte-order test compares with.
cross_test() {
  local triplet=$1 arch=$2 tree=$trees/$2
  echo "-- $arch"
  cmake -S . -B "$tree" --toolchain "cmake/$triplet.cmake" -DNOTA_WERROR=ON "${factory[@]}" \
        -DNOTA_REFERENCE_PROGRAM="$PWD/$native/nota"
  cmake --build "$tree" -j"$jobs"
  ctest --test-dir "$tree" --output-on-failure -j"$jobs" -L 'unit|cli|byte-order' \
        "${emulated[@]}"
}
cross_test aarch64-linux-gnu arm64
cross_test arm-linux-gnueabihf armhf
cross_test s390x-linux-gnu s390x

echo "== static programs for any Linux, and the Raspberry Pi 1 and Zero"
# The ARMv6 build (armel, static) runs its unit tests, the program end to
# end and the byte-order test under qemu-arm emulating the Pi 1's
# ARM1176, where the armhf build above dies of an illegal instruction;
# then each static program's
# tarball (x86_64, arm64 and ARMv6) is checked, and its program run in an
# empty root, the foreign ones under a static qemu. The x86_64 and arm64
# trees build the program and its tarball only: their code is the one
# tested above.
static_test() {
  local toolchain=$1 arch=$2 tree=$trees/static-$2
  shift 2
  echo "-- $arch"
  local options=(-DNOTA_WERROR=ON "${factory[@]}" -DNOTA_STATIC=ON)
  [[ -z $toolchain ]] || options+=(--toolchain "cmake/$toolchain.cmake")
  if [[ $arch == armv6 ]]; then
    options+=(-DNOTA_REFERENCE_PROGRAM="$PWD/$native/nota")
  else
    options+=(-DBUILD_TESTING=OFF)
  fi
  cmake -S . -B "$tree" "${options[@]}"
  cmake --build "$tree" -j"$jobs" --target all tarball
  if [[ $arch == armv6 ]]; then
    ctest --test-dir "$tree" --output-on-failure -j"$jobs" -L 'unit|cli|byte-order' \
          "${emulated[@]}"
  fi
  # Needs root: elsewhere it says so and skips (exit 77), under CI it fails.
  bash tests/static/empty_root_test.sh "$tree/nota-"*"-linux-$arch.tar.gz" "$@" || [[ $? -eq 77 ]]
}
# The ARM1176 that the ARMv6 build is tested on refuses ARMv7 code: the
# armhf program dies there (SIGILL, status 132).
status=0
qemu-arm -cpu arm1176 -L /usr/arm-linux-gnueabihf "$trees/armhf/nota" >/dev/null 2>&1 ||
  status=$?
if [[ $status -ne 132 ]]; then
  fail "the armhf nota dies of SIGILL on an ARM1176" "its exit status: $status"
  exit 1
fi
ok "the armhf nota dies of SIGILL on an ARM1176"
static_test arm-linux-gnueabi-armv6 armv6 qemu-arm-static -cpu arm1176
static_test aarch64-linux-gnu arm64 qemu-aarch64-static
static_test "" x86_64

echo "== Debian packages, built with dpkg-buildpackage"
# From a copy of HEAD, in a temporary directory of its own; the cross
# packages come from Debian's cross tool chains. autopkgtest needs root:
# elsewhere it is skipped, under CI it fails.
bash tests/install/packages_test.sh . "$jobs"

echo "== Windows builds, tested under wine"
# nota.exe and nota-dos.exe from mingw-w64, for x64 and for 32-bit x86; the
# unit tests, the import check and the end-to-end suite run under wine (64-
# or 32-bit) in a prefix of its own, made ready once (wineboot takes a few
# seconds), whose server stays up for the stage.
windows_test() {
  local triplet=$1 flavour=$2 winearch=$3 tree=$trees/$2 prefix zip listing file
  echo "-- $flavour"
  cmake -S . -B "$tree" --toolchain "cmake/$triplet.cmake" -DNOTA_WERROR=ON "${factory[@]}"
  cmake --build "$tree" -j"$jobs"
  prefix=$(mktemp -d -t nota-wine.XXXXXX)
  (
    export WINEPREFIX=$prefix WINEARCH=$winearch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
    wineserver -p
    wineboot -i >/dev/null 2>&1
    ctest --test-dir "$tree" --output-on-failure -j"$jobs" -L 'unit|windows'
  )
  rm -f "$tree"/nota-*-"$flavour".zip
  (cd "$tree" && cpack -G ZIP)
  zip=$(echo "$tree"/nota-*-"$flavour".zip)
  listing=$(cmake -E tar tf "$zip")
  local wanted=(nota.exe nota-dos.exe nota-settings.exe README.txt LICENSE.txt nota.html)
  for file in "${wanted[@]}"; do
    if ! grep -qx "nota-[0-9.]*-$flavour/$file" <<<"$listing"; then
      fail "$zip holds ${wanted[*]}" "it lacks $file; it holds:" "$listing"
      return 1
    fi
  done
  if grep -qx "nota-[0-9.]*-$flavour/\(README.md\|LICENSE\)" <<<"$listing"; then
    fail "$zip holds ${wanted[*]}, not README.md or LICENSE" "it holds:" "$listing"
    return 1
  fi
  ok "$zip holds ${wanted[*]}, not README.md or LICENSE"
}
windows_test x86_64-w64-mingw32 win64 win64
windows_test i686-w64-mingw32 win32 win32

echo "== the DOS program, tested under DOSBox"
# NOTA.EXE from the build machine's g++ in 16-bit mode (cmake/dos.cmake);
# the sessions of tests/dos run in DOSBoxes of their own, all at once.
dos=$trees/dos
cmake -S . -B "$dos" --toolchain cmake/dos.cmake -DNOTA_WERROR=ON "${factory[@]}" \
      -DNOTA_REFERENCE_PROGRAM="$PWD/$native/nota"
cmake --build "$dos" -j"$jobs"
ctest --test-dir "$dos" --output-on-failure -L dos
rm -f "$dos"/nota-*-dos.zip
(cd "$dos" && cpack -G ZIP)
zip=$(echo "$dos"/nota-*-dos.zip)
listing=$(cmake -E tar tf "$zip")
wanted=(NOTA.EXE NOTA.TXT POLL.BAT)
[[ ! -f LICENSE ]] || wanted+=(LICENSE.TXT)
if [[ $(sort <<<"$listing") != $(printf '%s\n' "${wanted[@]}" | sort) ]]; then
  fail "$zip holds ${wanted[*]}" "it holds:" "$listing"
  exit 1
fi
ok "$zip holds ${wanted[*]}"

echo "== reproducible builds"
# The Debian packages of every architecture (with their debug symbols), the
# Windows ZIPs and the static x86_64 tarball, and the programs with their
# debug information as the linker left them, each built twice from the
# committed source (HEAD) in two fresh copies, at two times, under two
# umasks, locales and time zones, must be the same bytes; diffoscope shows
# what differs (tests/reproducible/twice.sh). These builds leave out the
# tests: the stages above tested the same code.
# The eight checks run at once, each its two builds one after the other;
# their reports follow in order once all have ended.
checks=() logs=()
reproducible() {
  local log
  log=$(mktemp -t nota-twice-log.XXXXXX)
  { bash tests/reproducible/twice.sh "$@" || [[ $? -eq 77 ]]; } >"$log" 2>&1 &
  checks+=($!) logs+=("$log")
}
build_arch=$(dpkg --print-architecture)
for arch in amd64 arm64 armhf s390x; do
  host=
  [[ $arch == "$build_arch" ]] || host="-a $arch"
  reproducible "the $arch packages" "../nota*_$arch.deb" \
    "DEB_BUILD_OPTIONS='nocheck parallel=$jobs' dpkg-buildpackage -us -uc -b -Pnocheck $host"
done
for flavour in win64:x86_64-w64-mingw32 win32:i686-w64-mingw32; do
  reproducible "the ${flavour%%:*} ZIP" "build/nota-*-${flavour%%:*}.zip build/unfinished/nota.exe" \
    "cmake -S . -B build --toolchain cmake/${flavour#*:}.cmake -DBUILD_TESTING=OFF &&
     cmake --build build -j$jobs --target package"
done
reproducible "the DOS ZIP" "build/nota-*-dos.zip build/unfinished/nota-dos.elf" \
  "cmake -S . -B build --toolchain cmake/dos.cmake -DBUILD_TESTING=OFF &&
   cmake --build build -j$jobs --target package"
reproducible "the static x86_64 tarball" "build/nota-*-linux-x86_64.tar.gz build/unfinished/nota" \
  "cmake -S . -B build -DNOTA_STATIC=ON -DBUILD_TESTING=OFF &&
   cmake --build build -j$jobs --target all tarball"
unreproducible=0
for i in "${!checks[@]}"; do
  wait "${checks[$i]}" || unreproducible=1
  cat "${logs[$i]}"
  rm -f "${logs[$i]}"
done
[[ $unreproducible -eq 0 ]]

echo "== build and test with sanitizers"
# An empty factory semaphore here, the defaults above.
cmake -S . -B "$trees/sanitize" -DNOTA_SANITIZE=ON -DNOTA_WERROR=ON "${factory[@]}" -DNOTA_SEMAPHORE=
cmake --build "$trees/sanitize" -j"$jobs"
# The package test builds a tree of its own, so it has nothing to add here;
# the file system suite runs nota under strace, where LeakSanitizer can't,
# and the fault and shares suites prove the program, not its sanitized build;
# so does the systemd boot test prove the units (its 250-message burst of
# sanitized runs outlasts its time limit).
ctest --test-dir "$trees/sanitize" --output-on-failure -j"$jobs" \
  -E 'install_deb_package|examples_systemd_boot' -LE 'filesystems|faults|shares'

echo "== fuzz for ${fuzz_seconds} s a target"
CXX=clang++ cmake -S . -B "$trees/fuzz" -DNOTA_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$trees/fuzz" -j"$jobs"
bash fuzz/run_fuzzers.sh "$trees/fuzz" "$fuzz_seconds"
