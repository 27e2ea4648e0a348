#!/usr/bin/env bash
# Benchmark: what one nota run costs next to a bare listing of the netmail
# directory, its start-up next to /bin/true, and its peak memory.
#
#   bench/run.sh [--nota PROGRAM] [--trailer-tool TOOL] [--workdir DIR]
#                [--sizes 0,1000,...] [--runs N] [--results FILE]
#                [--large-text-mib N] [--smoke]
#
# Defaults: the Release build in build-bench/ beside this folder, netmail
# directories under bench/work/ (kept between runs; delete it to start
# over), sizes 0, 1000, 10000 and 100000, 21 runs, a 50 MiB large text, and
# the report written to bench/results.md.
#
# --smoke is the quick check CI runs: sizes 0 and 10, 2 runs, a 1 MiB large
# text, no report file unless --results names one. It fails only when nota
# fails or the benchmark itself breaks, never on a time.
#
# Needs bash and python3. The work directory should sit on the disk the
# netmail directory would live on, not on tmpfs.

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")

nota=
trailer_tool=
workdir=
sizes=
runs=
results=
results_given=
large_text_mib=
smoke=

usage() {
  sed -n '2,19s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

die() {
  echo "bench: $*" >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case $1 in
    --nota|--trailer-tool|--workdir|--sizes|--runs|--results|--large-text-mib)
      [ $# -ge 2 ] || die "missing value after $1"
      case $1 in
        --nota) nota=$2 ;;
        --trailer-tool) trailer_tool=$2 ;;
        --workdir) workdir=$2 ;;
        --sizes) sizes=$2 ;;
        --runs) runs=$2 ;;
        --results) results=$2; results_given=1 ;;
        --large-text-mib) large_text_mib=$2 ;;
      esac
      shift 2 ;;
    --smoke) smoke=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown option $1" ;;
  esac
done

if [ -n "$smoke" ]; then
  : "${sizes:=0,10}" "${runs:=2}" "${large_text_mib:=1}"
  warmup=1 startup_runs=2 rss_runs=1
else
  : "${sizes:=0,1000,10000,100000}" "${runs:=21}" "${large_text_mib:=50}"
  [ -n "$results_given" ] || results=$here/results.md
  warmup=3 startup_runs=201 rss_runs=3
fi
: "${nota:=$repo/build-bench/nota}"
: "${workdir:=$here/work}"

[[ $sizes =~ ^[0-9]+(,[0-9]+)*$ ]] || die "--sizes wants numbers separated by commas"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs wants a positive number"
[[ $large_text_mib =~ ^[1-9][0-9]*$ ]] || die "--large-text-mib wants a positive number"
[ -x "$nota" ] || die "no program at $nota; build it first:
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench -j8"
nota=$(cd "$(dirname "$nota")" && pwd)/$(basename "$nota")
: "${trailer_tool:=$(dirname "$nota")/nota_trailer}"
[ -x "$trailer_tool" ] || die "no trailer tool at $trailer_tool (--trailer-tool)"
command -v python3 >/dev/null || die "python3 is needed"

mkdir -p "$workdir"
workdir=$(cd "$workdir" && pwd)
fs_type=$(df --output=fstype "$workdir" | tail -n 1 | tr -d ' ')
case $fs_type in
  tmpfs|ramfs)
    echo "bench: warning: $workdir is on $fs_type; for figures that mean" \
         "something give --workdir a directory on a disk" >&2 ;;
esac

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
[ -n "$cpu" ] || cpu=unknown
if ldd "$nota" >/dev/null 2>&1; then
  linking="dynamic ($(ldd "$nota" | awk '/=>/ { printf "%s%s", sep, $1; sep=", " }'))"
else
  linking=static
fi
revision=$(git -C "$repo" describe --always --dirty 2>/dev/null || echo unknown)

exec python3 "$here/measure.py" \
  --nota "$nota" --trailer-tool "$trailer_tool" --workdir "$workdir" \
  --sizes "$sizes" --runs "$runs" --warmup "$warmup" \
  --startup-runs "$startup_runs" --rss-runs "$rss_runs" \
  --large-text-mib "$large_text_mib" \
  ${smoke:+--smoke} ${results:+--results "$results"} \
  --machine "processors (nproc)=$(nproc)" \
  --machine "CPU=$cpu" \
  --machine "memory=$(awk '/^MemTotal:/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)" \
  --machine "kernel=$(uname -sr)" \
  --machine "file system of the netmail directories=$fs_type" \
  --machine "nota=revision $revision, linked $linking" \
  --machine "date=$(date -u +%Y-%m-%d)"
