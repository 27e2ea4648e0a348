#!/usr/bin/env bash
# CI's second machine: a fresh minimal Debian 12 root (mmdebstrap
# --variant=minbase, from the same archive as this machine's apt sources),
# entered as a plain chroot, in which / is no mount point, as pbuilder
# makes one. Inside it, with a clone of the commit in /root/nota as the
# README has it: tools/install_deps.sh, a check that it left no server
# enabled at boot, the README's first Quick start command, a check that
# the suites can still make their mounts private there, and the stage that
# builds and tests the Debian packages (tests/install/packages_test.sh).
# So an install step the README's commands need and a fresh machine lacks
# fails CI, though this machine has it.
#
# Usage: fresh_root.sh SOURCE_DIR COMMIT FIRST_COMMAND
# Needs root. The root goes on every way out.
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: $0 SOURCE_DIR COMMIT FIRST_COMMAND" >&2
  exit 2
fi
source_dir=$1 commit=$2 first=$3

root=$(mktemp -d -t nota-root.XXXXXX)
cleanup() {
  # Nothing stays mounted once the namespace's processes are gone; what
  # the root holds goes with it.
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

echo "-- mmdebstrap --variant=minbase bookworm"
mmdebstrap --quiet --variant=minbase bookworm "$root"
# The packages this machine downloaded already, linked in so that they are
# not downloaded again (apt checks each against the archive's index).
cp -l /var/cache/apt/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
git -c safe.directory='*' clone --quiet --no-checkout "$source_dir" "$root/root/nota"
git -C "$root/root/nota" checkout --quiet --detach "$commit"

# shellcheck disable=SC2016 # the root's shell expands it
inside='set -euo pipefail
cd /root/nota
echo "-- tools/install_deps.sh"
tools/install_deps.sh >/tmp/install_deps.log 2>&1 || { tail -n 60 /tmp/install_deps.log; exit 1; }
echo "-- no server enabled at boot"
for service in ssh smbd nmbd samba-ad-dc binkd; do
  state=$(systemctl is-enabled "$service" 2>/dev/null || true)
  links=$(ls /etc/rc[2-5].d/ 2>/dev/null | grep -x "S[0-9]*$service" || true)
  if [[ $state == enabled || -n $links ]]; then
    echo "FAIL $service is enabled at boot: ${state:-?} ${links}"
    exit 1
  fi
done
echo "-- $FIRST"
bash -c "$FIRST"
echo "-- the suites make their mounts private where / is no mount point"
python3 -c "
import sys
sys.path.insert(0, \"tests/faults\")
import faultlib
faultlib.own_private_mounts()
" || { echo "FAIL the suites can not make their mounts private here"; exit 1; }
echo "-- tests/install/packages_test.sh"
bash tests/install/packages_test.sh . 4'

# shellcheck disable=SC2016 # the script's own $1 and $2
unshare --mount --pid --fork --kill-child bash -euc '
  root=$1
  mount --make-rprivate /
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t sysfs sysfs "$root/sys"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LC_ALL=C.UTF-8 CI=true FIRST="$3" /bin/bash -c "$2"
' fresh-root "$root" "$inside" "$first"
