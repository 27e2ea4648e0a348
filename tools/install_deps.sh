#!/usr/bin/env bash
# Installs, from Debian's archive, everything NOTA's build and tests use:
# the compilers and CMake, GoogleTest (and its sources, which the cross
# builds compile), clang's fuzzing runtime, the cross compilers for arm64,
# armhf and s390x with qemu's user-mode emulators to test their builds,
# the real FidoNet peers the tests talk to (crashmail, binkd), the man page
# linter, strace and the file systems for the fault tests, libfuse3's
# headers for the power-loss stage's block logger, and lintian for the
# Debian package. Run as root (or through sudo).
#
# Recommended packages are left out; for qemu-user that is qemu-user-binfmt,
# so no binfmt handler is registered and the tests start qemu themselves.
set -euo pipefail

packages=(
  cmake make g++ libgtest-dev googletest
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
  clang libclang-rt-14-dev
  crashmail binkd
  python3 mandoc groff-base dpkg-dev file
  strace fusefat fuse3 xfsprogs btrfs-progs dosfstools
  libfuse3-dev pkg-config e2fsprogs
  lintian
  g++-mingw-w64-x86-64 wine wine64
)

if [[ $(id -u) -ne 0 ]]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
