#!/usr/bin/env bash
# Lays out the C and C++ sources the repository tracks as .clang-format
# says, in place; with --check it changes nothing and fails, naming each
# file and line, where a source is laid out otherwise (the lint tests run
# it so). After a merge that brings in sources laid out by hand, run it
# and commit what it changed.
#   tools/format.sh [--check] [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
if [[ ${1:-} == --check ]]; then
  mode=(--dry-run --Werror)
  shift
fi
clang_format=${CLANG_FORMAT:-clang-format}
if [[ $# -eq 0 ]]; then
  mapfile -t files < <(git -c safe.directory='*' ls-files -- '*.c' '*.cc' '*.h')
else
  files=("$@")
fi
"$clang_format" "${mode[@]}" -- "${files[@]}"
