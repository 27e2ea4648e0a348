#!/usr/bin/env bash
# Builds artefacts twice from the committed source and compares them byte
# for byte: HEAD is copied twice, once cloned with git and once unpacked
# from `git archive` (the build then has no .git), into two temporary
# folders whose paths differ in length, and built in each. The second
# build runs later, with another umask (002, not 022), another locale
# (fr_FR.UTF-8 made with localedef, not C.UTF-8) and another time zone
# (14 hours east of UTC, not UTC). An artefact that differs is shown by
# diffoscope (its first lines) and fails the check.
#
# Usage: twice.sh NAME PATTERN COMMAND
#   NAME     what is built, for the report line ("the win64 ZIP")
#   PATTERN  the artefacts: globs relative to the copy's top folder,
#            separated by spaces; one may begin with ../ (dpkg-buildpackage
#            writes there)
#   COMMAND  a bash command that builds them, run in the copy's top folder
# Exit status: 0 when the two builds gave the same bytes, 1 when not (or a
# build failed), 2 on bad usage, 77 when a tool is missing (under CI, 1).
# NOTA_DIFFOSCOPE_LINES (default 60) is how much of diffoscope is shown.
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 NAME PATTERN COMMAND" >&2
  exit 2
fi
name=$1 pattern=$2 command=$3
# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "$0")/../lib.sh"
need git diffoscope localedef /usr/share/i18n/locales/fr_FR
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
lines=${NOTA_DIFFOSCOPE_LINES:-60}

work=$(mktemp -d -t nota-twice.XXXXXX)
trap 'rm -rf "$work"' EXIT
one=$work/1/nota
two=$work/the-second-build-in-a-longer-path/nota
mkdir -p "${one%/*}" "$two" "$work/locale"
check="$name: two builds give the same bytes"
if ! localedef -i fr_FR -f UTF-8 "$work/locale/fr_FR.UTF-8" >/dev/null 2>&1; then
  abort "$check" "localedef could not make fr_FR.UTF-8"
fi
head=$(git -C "$repo" rev-parse HEAD)
if ! { git clone -q --no-hardlinks --no-checkout "$repo" "$one" &&
         git -C "$one" checkout -q "$head" &&
         git -C "$repo" archive "$head" | tar -x -C "$two"; } >"$work/copy.log" 2>&1; then
  abort "$check" "copying HEAD failed" "$work/copy.log"
fi

# build DIR LOG UMASK VARIABLE=VALUE...: COMMAND in DIR under UMASK with
# these variables set; the artefacts' paths, sorted, in DIR.artefacts.
build() {
  local dir=$1 log=$2 mask=$3
  shift 3
  (umask "$mask" && cd "$dir" && env "$@" bash -c "$command") >"$log" 2>&1 || {
    problem "the build in ${dir#"$work"/} failed: $(tail -n 30 "$log")"
    return 1
  }
  local glob
  for glob in $pattern; do
    (cd "$dir" && compgen -G "$glob")
  done | sort >"$dir.artefacts"
  [[ -s $dir.artefacts ]] || {
    problem "the build in ${dir#"$work"/} made nothing matching $pattern"
    return 1
  }
}

if ! build "$one" "$work/one.log" 022 LC_ALL=C.UTF-8 TZ=UTC0 ||
   ! build "$two" "$work/two.log" 002 LOCPATH="$work/locale" LC_ALL=fr_FR.UTF-8 TZ=XYZ-14; then
  abort "$check"
fi

if ! diff "$one.artefacts" "$two.artefacts" >"$work/names.diff"; then
  problem "the builds made different artefacts: $(cat "$work/names.diff")"
fi
while IFS= read -r artefact; do
  [[ -f $two/$artefact ]] || continue
  if ! cmp -s "$one/$artefact" "$two/$artefact"; then
    problem "$artefact differs: $(cmp "$one/$artefact" "$two/$artefact" 2>&1)"
    # Relative names, so that the paths shown are the artefacts' own.
    (cd "$work" && diffoscope --no-progress "${one#"$work"/}/$artefact" \
                    "${two#"$work"/}/$artefact") >"$work/diffoscope.out" 2>&1 || true
    problem "diffoscope's first $lines lines:"
    problem "$(head -n "$lines" "$work/diffoscope.out")"
  fi
done <"$one.artefacts"
report "$check ($(paste -sd ' ' "$one.artefacts"))"
finish
