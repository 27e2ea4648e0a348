#!/usr/bin/env bash
# Installs, from Debian's archive, everything NOTA's build and tests use:
# the compilers and CMake, GoogleTest (and its sources, which the cross
# builds compile), clang's fuzzing runtime, the cross compilers for arm64,
# armhf, s390x and armel (the static ARMv6 build) with qemu's user-mode
# emulators to test their builds, and their static editions, which run a
# static program in an empty root,
# the real FidoNet peers the tests talk to (crashmail, binkd), systemd-analyze
# for the example units, the man page
# linter, strace and the file systems for the fault tests, libfuse3's
# headers for the power-loss stage's block logger, the tools that give the
# setup tests' programs access control lists, extended attributes and
# capabilities, the servers and FUSE clients of the shares suite (Samba
# with smbnetfs, OpenSSH with sshfs), the Debian tools that build, check,
# compare and test the Debian packages (debhelper, lintian, devscripts'
# hardening-check, diffoscope, autopkgtest and man-db, which the package's
# autopkgtest renders the manual page with, and the cross build-essential
# sets for dpkg-buildpackage -a), and
# git, with which CI clones the project afresh, shellcheck and clang-format
# for the lint tests, the locales' sources
# from which the Windows suite makes a Russian and a US locale for wine,
# and for the DOS program the 32-bit C and C++ headers it compiles with
# (never g++-multilib or gcc-multilib: they take the cross compilers
# away), DOSBox to run it in and mtools for its FAT disk images.
# Run as root (or through sudo).
#
# The 32-bit Windows build is tested under Debian's 32-bit wine, a package
# of the i386 architecture: the script adds that architecture to dpkg's
# (once; on a machine that has it, nothing changes) beside the 64-bit wine.
#
# Recommended packages are left out; for qemu-user that is qemu-user-binfmt,
# and for qemu-user-static binfmt-support. The tests start qemu themselves
# and need no binfmt handler (where systemd runs, qemu-user-static's own
# may be registered; nothing depends on it either way).
# build-essential is named itself: dpkg-buildpackage wants it, and it comes
# only as a recommendation of dpkg-dev. mmdebstrap makes the fresh Debian
# root in which CI runs this script and the package builds again.
#
# The servers are not started by their installation, and those it installs
# (sshd, Samba's smbd, nmbd and samba-ad-dc, binkd) are left disabled at
# boot, with or without systemd running: the shares suite starts its own,
# on the loopback device of a network namespace of its own. A server that
# was installed before keeps its state.
set -euo pipefail

packages=(
  build-essential cmake make g++ libgtest-dev googletest mmdebstrap
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu qemu-user
  g++-arm-linux-gnueabi qemu-user-static
  clang libclang-rt-14-dev
  crashmail binkd
  python3 mandoc groff-base dpkg-dev file systemd
  strace fusefat fuse3 xfsprogs btrfs-progs dosfstools
  libfuse3-dev pkg-config e2fsprogs
  acl attr libcap2-bin
  samba smbnetfs openssh-server openssh-client sshfs iproute2
  lintian git shellcheck clang-format
  debhelper devscripts fakeroot autopkgtest man-db diffoscope-minimal strip-nondeterminism
  crossbuild-essential-arm64 crossbuild-essential-armhf crossbuild-essential-s390x
  g++-mingw-w64-x86-64 wine wine64 locales
  g++-mingw-w64-i686 wine32:i386
  libc6-dev-i386 lib32stdc++-12-dev dosbox mtools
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
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# The server packages this run installs, as opposed to those already there.
declare -A servers=([openssh-server]="ssh" [samba]="smbd nmbd samba-ad-dc" [binkd]="binkd")
new_servers=()
for package in "${!servers[@]}"; do
  if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) != "install ok installed" ]]; then
    new_servers+=("$package")
  fi
done
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
for package in "${new_servers[@]}"; do
  for service in ${servers[$package]}; do
    if [[ -e /lib/systemd/system/$service.service ]]; then
      # Without systemd running (a chroot, a container), on the unit files
      # alone.
      if [[ -d /run/systemd/system ]]; then
        systemctl --quiet disable "$service.service"
      else
        systemctl --quiet --root=/ disable "$service.service"
      fi
    fi
    if [[ -e /etc/init.d/$service ]]; then
      update-rc.d "$service" disable >/dev/null 2>&1
    fi
  done
done
