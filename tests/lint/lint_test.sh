#!/usr/bin/env bash
# The lint tests: with `shell`, shellcheck on every shell script the
# repository tracks (the tests, the tools, the examples, the package's
# maintainer scripts and autopkgtests, CI's scripts); with `format`, that
# the C and C++ sources are laid out as .clang-format says
# (tools/format.sh --check; tools/format.sh lays them out so).
#   lint_test.sh shell|format SOURCE_DIR
# Outside a git checkout there is no list of tracked files: it says so and
# skips (exit 77).
set -euo pipefail
# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "$0")/../lib.sh"
check=$1
cd "$2"
if ! git -c safe.directory='*' rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "SKIP $PWD is no git checkout: no list of tracked files"
  exit 77
fi

case $check in
  shell)
    # A shell script: a name ending in .sh, or a first line that starts
    # sh or bash.
    scripts=()
    while IFS= read -r file; do
      [[ -f $file ]] || continue
      if [[ $file == *.sh ]] || head -n 1 -- "$file" | grep -qE '^#!(/usr)?/bin/(env )?(ba)?sh( |$)'; then
        scripts+=("$file")
      fi
    done < <(git -c safe.directory='*' ls-files)
    if [[ ${#scripts[@]} -lt 30 ]]; then
      fail "shellcheck finds the shell scripts" "only ${#scripts[@]}: ${scripts[*]}"
      exit 1
    fi
    if out=$(shellcheck --external-sources -- "${scripts[@]}" 2>&1); then
      ok "shellcheck passes ${#scripts[@]} shell scripts"
    else
      fail "shellcheck passes ${#scripts[@]} shell scripts" "$out"
      exit 1
    fi
    ;;
  format)
    if out=$(bash tools/format.sh --check 2>&1); then
      ok "the C and C++ sources are laid out as .clang-format says"
    else
      fail "the C and C++ sources are laid out as .clang-format says" "$out" \
        "(tools/format.sh lays them out so)"
      exit 1
    fi
    ;;
  *)
    echo "usage: lint_test.sh shell|format SOURCE_DIR" >&2
    exit 2
    ;;
esac
