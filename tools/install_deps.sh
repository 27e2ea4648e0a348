#!/usr/bin/env bash
# Installs, from Debian's archive, everything NOTA's build and tests use:
# the compilers and CMake, GoogleTest (and its sources, which the cross
# builds compile), clang's fuzzing runtime, the cross compilers for arm64,
# armhf and s390x with qemu's user-mode emulators to test their builds,
# the real FidoNet peers the tests talk to (crashmail, binkd), the man page
# linter, strace and the file systems for the fault tests, libfuse3's
# headers for the power-loss stage's block logger, the tools that give the
# setup tests' programs access control lists, extended attributes and
# capabilities, the servers and FUSE clients of the shares suite (Samba
# with smbnetfs, OpenSSH with sshfs), lintian for the Debian package, and
# git, with which CI clones the project afresh, and the locales' sources
# from which the Windows suite makes a Russian and a US locale for wine. Run as root (or through
# sudo).
#
# Recommended packages are left out; for qemu-user that is qemu-user-binfmt,
# so no binfmt handler is registered and the tests start qemu themselves.
# The servers are not started by their installation: the shares suite
# starts its own, on the loopback device of a network namespace of its own.
set -euo pipefail

packages=(
  cmake make g++ libgtest-dev googletest
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
  clang libclang-rt-14-dev
  crashmail binkd
  python3 mandoc groff-base dpkg-dev file
  strace fusefat fuse3 xfsprogs btrfs-progs dosfstools
  libfuse3-dev pkg-config e2fsprogs
  acl attr libcap2-bin
  samba smbnetfs openssh-server openssh-client sshfs iproute2
  lintian git
  g++-mingw-w64-x86-64 wine wine64 locales
)

if [[ $(id -u) -ne 0 ]]; then
  exec sudo "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive
# Where no policy keeps services from starting on installation, one does
# for this installation.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
fi
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
