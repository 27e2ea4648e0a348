#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while, each from a copy of
# its committed corpus, so those files never change.
#
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS
#
# BUILD_DIR is a build configured with NOTA_FUZZ=ON. Prints one line per
# target (tests/lib.sh's ok and FAIL) and then "N passed, M failed"; exits 1
# when any target failed.
# A failing target's log and the input that broke it are kept under
# BUILD_DIR/fuzz-findings/<target>/.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
case $seconds in
  '' | *[!0-9]*)
    echo "$0: SECONDS must be a whole number, not '$seconds'" >&2
    exit 2
    ;;
esac

fuzz_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/nota-fuzz.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# shellcheck source=SCRIPTDIR/../tests/lib.sh
source "$fuzz_dir/../tests/lib.sh"
for source in "$fuzz_dir"/*_fuzz.cc; do
  target=$(basename "$source" .cc)
  binary=$build_dir/fuzz/$target
  findings=$build_dir/fuzz-findings/$target
  if [ ! -x "$binary" ]; then
    fail "$target: $binary is not built"
    continue
  fi

  corpus=$work/$target/corpus
  mkdir -p "$corpus" "$work/$target/artifacts"
  if [ -d "$fuzz_dir/corpus/$target" ]; then
    cp "$fuzz_dir/corpus/$target"/* "$corpus"/ 2>/dev/null || true
  fi
  seeds=$(ls "$corpus" | wc -l)
  log=$work/$target/log

  status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
      "$corpus" >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1) || true
  units=$(ls "$corpus" | wc -l)
  if [ $status -eq 0 ]; then
    ok "$target: ${runs:-?} runs, corpus $seeds -> $units inputs"
  else
    rm -rf "$findings"
    mkdir -p "$findings"
    cp "$log" "$findings/log"
    cp "$work/$target/artifacts"/* "$findings"/ 2>/dev/null || true
    reason=$(grep -m 1 -E '^==[0-9]+== ?ERROR|property failed|^SUMMARY' "$log") || true
    fail "$target: exit status $status, ${reason:-see log}; kept in $findings"
  fi
done

finish
