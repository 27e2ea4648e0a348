#!/usr/bin/env bash
# The lint tests: with `shell`, shellcheck on every shell script the
# repository tracks (the tests, the tools, the examples, the package's
# maintainer scripts and autopkgtests, CI's scripts); with `format`, that
# the C and C++ sources are laid out as .clang-format says
# (tools/format.sh --check; tools/format.sh lays them out so).
#   lint_test.sh shell|format SOURCE_DIR
# Outside a git checkout there is no list of tracked files: it says so and
# skips (exit 77); so it does without shellcheck or clang-format, but under
# CI, which must have them, that fails.
set -euo pipefail
# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "$0")/../lib.sh"
what=$1
cd "$2"
if ! git -c safe.directory='*' rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  skip_suite "$PWD is no git checkout: no list of tracked files"
fi

# A shell script: a name ending in .sh, or a first line that starts sh or
# bash.
shell_scripts() {
  local file
  while IFS= read -r file; do
    [[ -f $file ]] || continue
    if [[ $file == *.sh ]] || head -n 1 -- "$file" | grep -qE '^#!(/usr)?/bin/(env )?(ba)?sh( |$)'; then
      printf '%s\n' "$file"
    fi
  done < <(git -c safe.directory='*' ls-files)
}

shellcheck_all() {
  local scripts out
  mapfile -t scripts < <(shell_scripts)
  # Fewer would mean the list above lost some.
  [[ ${#scripts[@]} -ge 30 ]] || problem "only ${#scripts[@]} shell scripts found: ${scripts[*]}"
  out=$(shellcheck --external-sources -- "${scripts[@]}" 2>&1) || problem "$out"
}

format_check() {
  local out
  if ! out=$(bash tools/format.sh --check 2>&1); then
    problem "$out"
    problem "(tools/format.sh lays them out so)"
  fi
}

case $what in
  shell)
    need shellcheck
    check "shellcheck passes every shell script" shellcheck_all
    ;;
  format)
    need clang-format
    check "the C and C++ sources are laid out as .clang-format says" format_check
    ;;
  *)
    echo "usage: lint_test.sh shell|format SOURCE_DIR" >&2
    exit 2
    ;;
esac
finish
