#!/usr/bin/env bash
# Installs, from Debian's archive, everything NOTA's build and tests use:
# the compilers and CMake, GoogleTest, clang's fuzzing runtime, the real
# FidoNet peers the tests talk to (crashmail, binkd), the man page
# linter, strace and the file systems for the fault tests, and lintian for
# the Debian package. Run as root (or through sudo).
set -euo pipefail

packages=(
  cmake make g++ libgtest-dev
  clang libclang-rt-14-dev
  crashmail binkd
  python3 mandoc groff-base dpkg-dev file
  strace fusefat fuse3 xfsprogs btrfs-progs dosfstools
  lintian
)

if [[ $(id -u) -ne 0 ]]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
