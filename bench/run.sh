#!/usr/bin/env bash
# Benchmark: what one nota run costs next to the floors of a durable
# message run (bench/floor.h: floor-libc, a dynamic C program, and
# floor-raw, no C library and no loader) and a bare listing of the
# netmail directory; many runs at once; a large text; its start-up next to
# /bin/true; its peak memory.
#
#   bench/run.sh [--nota PROGRAM] [--nota-static PROGRAM] [--floors DIR]
#                [--trailer-tool TOOL] [--workdir DIR] [--tmpfs DIR]
#                [--sizes 0,1000,...] [--huge] [--runs N] [--large-runs N]
#                [--large-text-mib N] [--at-once N] [--results FILE]
#                [--smoke]
#
# Defaults: the Release build in build-bench/ beside this folder and, where
# it is built, the static one in build-bench-static/ (--nota-static none
# leaves it out); the floors of the build nota comes from (DIR/bench/);
# the disk's netmail directories under bench/work/ (kept between runs;
# delete it to start over) and tmpfs ones in a fresh folder under /dev/shm
# (--tmpfs none leaves them out), removed at the end; sizes 0, 1000, 10000
# and 100000, --huge adds 1000000 (on the disk only: its first run writes
# a million files, some 4 GiB); 51 rounds of one run and of 200 runs at
# once, 11 of a 64 MiB text; the report written to bench/results.md.
#
# --smoke is the quick check CI runs: sizes 0 and 10, 2 rounds, a 1 MiB
# text, 8 runs at once, and no report file unless --results names one.
# It fails only when a run fails or the benchmark itself breaks, never on
# a time.
#
# Needs bash and python3. The work directory should sit on the disk the
# netmail directory would live on, not on tmpfs.

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

nota=
nota_static=
floors=
trailer_tool=
workdir=
tmpfs=
sizes=
huge=
runs=
large_runs=
results=
results_given=
large_text_mib=
at_once=
smoke=

usage() {
  sed -n '2,31s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

die() {
  echo "bench: $*" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case $1 in
    --nota|--nota-static|--floors|--trailer-tool|--workdir|--tmpfs|--sizes|--runs|--large-runs|--results|--large-text-mib|--at-once)
      [ $# -ge 2 ] || die "missing value after $1"
      case $1 in
        --nota) nota=$2 ;;
        --nota-static) nota_static=$2 ;;
        --floors) floors=$2 ;;
        --trailer-tool) trailer_tool=$2 ;;
        --workdir) workdir=$2 ;;
        --tmpfs) tmpfs=$2 ;;
        --sizes) sizes=$2 ;;
        --runs) runs=$2 ;;
        --large-runs) large_runs=$2 ;;
        --results) results=$2; results_given=1 ;;
        --large-text-mib) large_text_mib=$2 ;;
        --at-once) at_once=$2 ;;
      esac
      shift 2 ;;
    --huge) huge=1; shift ;;
    --smoke) smoke=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown option $1" ;;
  esac
done

if [ -n "$smoke" ]; then
  : "${sizes:=0,10}" "${runs:=2}" "${large_runs:=1}" "${large_text_mib:=1}" "${at_once:=8}"
  warmup=1 startup_runs=2 rss_runs=1
else
  : "${sizes:=0,1000,10000,100000}" "${runs:=51}" "${large_runs:=11}"
  : "${large_text_mib:=64}" "${at_once:=200}"
  [ -n "$results_given" ] || results=$here/results.md
  warmup=3 startup_runs=201 rss_runs=5
fi
[ -z "$huge" ] || sizes=$sizes,1000000
: "${nota:=$repo/build-bench/nota}"
: "${workdir:=$here/work}"

[[ $sizes =~ ^[0-9]+(,[0-9]+)*$ ]] || die "--sizes wants numbers separated by commas"
for value in "$runs" "$large_runs" "$large_text_mib" "$at_once"; do
  [[ $value =~ ^[1-9][0-9]*$ ]] || die "--runs, --large-runs, --large-text-mib and --at-once want a positive number"
done
[ -x "$nota" ] || die "no program at $nota; build it first:
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench -j8"
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
nota=$(absolute "$nota")
: "${trailer_tool:=$(dirname "$nota")/nota_trailer}"
[ -x "$trailer_tool" ] || die "no trailer tool at $trailer_tool (--trailer-tool)"
: "${floors:=$(dirname "$nota")/bench}"
[ -x "$floors/floor-libc" ] || die "no floor-libc in $floors (--floors); the build makes it with its tests"
floor_raw=
[ ! -x "$floors/floor-raw" ] || floor_raw=$floors/floor-raw
if [ -z "$nota_static" ] && [ -x "$repo/build-bench-static/nota" ] && [ -z "$smoke" ]; then
  nota_static=$repo/build-bench-static/nota
fi
[ "$nota_static" != none ] || nota_static=
[ -z "$nota_static" ] || { [ -x "$nota_static" ] || die "no program at $nota_static (--nota-static)"; nota_static=$(absolute "$nota_static"); }
command -v python3 >/dev/null || die "python3 is needed"

mkdir -p "$workdir"
workdir=$(cd "$workdir" && pwd)
fs_type() { df --output=fstype "$1" | tail -n 1 | tr -d ' '; }
disk_type=$(fs_type "$workdir")
case $disk_type in
  tmpfs|ramfs)
    echo "bench: warning: $workdir is on $disk_type; for figures that mean" \
         "something give --workdir a directory on a disk" >&2 ;;
esac
filesystems=(--workdir "$disk_type=$workdir")
made_tmpfs=
if [ -z "$tmpfs" ]; then
  if [ -d /dev/shm ] && [ "$(fs_type /dev/shm)" = tmpfs ]; then
    tmpfs=$(mktemp -d /dev/shm/nota-bench.XXXXXX)
    made_tmpfs=$tmpfs
  else
    echo "bench: no tmpfs at /dev/shm; measuring on the disk only" >&2
    tmpfs=none
  fi
fi
cleanup() { [ -z "$made_tmpfs" ] || rm -rf "$made_tmpfs"; }
trap cleanup EXIT
if [ "$tmpfs" != none ]; then
  mkdir -p "$tmpfs"
  tmpfs=$(cd "$tmpfs" && pwd)
  [ "$(fs_type "$tmpfs")" = tmpfs ] || die "$tmpfs is not on tmpfs (--tmpfs)"
  filesystems+=(--workdir "tmpfs=$tmpfs")
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
[ -n "$cpu" ] || cpu=unknown
# A static-pie program satisfies ldd too, but names no library.
linking() {
  local libraries
  libraries=$(ldd "$1" 2>/dev/null | awk '/=>/ { printf "%s%s", sep, $1; sep=", " }') || true
  if [[ -n $libraries ]]; then
    echo "dynamic ($libraries)"
  else
    echo static
  fi
}
revision=$(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)
machine=(
  --machine "processors (nproc)=$(nproc)"
  --machine "CPU=$cpu"
  --machine "memory=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  --machine "kernel=$(uname -sr)"
  --machine "nota=revision $revision, linked $(linking "$nota")"
)
[ -z "$nota_static" ] || machine+=(--machine "nota (static)=linked $(linking "$nota_static")")
machine+=(--machine "floors=floor-libc linked $(linking "$floors/floor-libc")${floor_raw:+, floor-raw static without a C library}")
machine+=(--machine "date=$(date -u +%Y-%m-%d)")

command="bench/run.sh"
[ -z "$huge" ] || command="bench/run.sh --huge"
python3 "$here/measure.py" \
  --nota "$nota" ${nota_static:+--nota-static "$nota_static"} \
  --floor-libc "$floors/floor-libc" ${floor_raw:+--floor-raw "$floor_raw"} \
  --trailer-tool "$trailer_tool" "${filesystems[@]}" \
  --sizes "$sizes" --runs "$runs" --large-runs "$large_runs" --warmup "$warmup" \
  --startup-runs "$startup_runs" --rss-runs "$rss_runs" \
  --large-text-mib "$large_text_mib" --at-once "$at_once" \
  --command "$command" \
  ${smoke:+--smoke} ${results:+--results "$results"} "${machine[@]}"
