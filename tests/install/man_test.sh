#!/usr/bin/env bash
# Checks the manual page.
#
# Usage: man_test.sh CHECK MAN_PAGE [NOTA]
#   groff   groff -t -man -ww -z gives no warning
#   mandoc  mandoc -T lint -W style gives no message
#   usage   every attribute line of NOTA's usage text is a row of the
#           page's attribute table, and every exit status has its entry
#   diagnostics SRC_DIR
#           every line a run prints but "Done." and the prompts (the
#           endings, the warning and the retry prompt of src/console.*)
#           is an entry of the page's DIAGNOSTICS
# Exit status: 0 when the check passed, 1 when it failed, 2 on bad usage,
# 77 when the checking tool is not installed (CTest reports a skip; under
# CI, where it must be, that is 1).
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 2 ]]; then
  echo "usage: $0 groff|mandoc|usage|diagnostics MAN_PAGE [NOTA|SRC_DIR]" >&2
  exit 2
fi
check=$1 page=$2

# shellcheck source=SCRIPTDIR/../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

case $check in
  groff | mandoc)
    need "$check"
    status=0
    if [[ $check == groff ]]; then
      # -t: the attribute table goes through tbl, as man(1) does on its
      # first line's request.
      messages=$(groff -t -man -ww -z "$page" 2>&1) || status=$?
    else
      messages=$(mandoc -T lint -W style "$page" 2>&1) || status=$?
    fi
    if [[ $status -ne 0 || -n $messages ]]; then
      fail "$check finds nothing in ${page##*/}" "exit status $status" "$messages"
    else
      ok "$check finds nothing in ${page##*/}"
    fi
    ;;
  usage)
    [[ $# -eq 3 ]] || { echo "usage: $0 usage MAN_PAGE NOTA" >&2; exit 2; }
    status=0
    usage=$("$3" </dev/null) || status=$?
    if [[ $status -ne 0 ]]; then
      abort "$3 without arguments prints its usage text" "exit status $status"
    fi
    absent=()
    rows=0
    # "  P  - Private" in the usage text is the row "P|Private|..." here.
    while IFS= read -r line; do
      if [[ $line =~ ^\ \ ([A-Z])\ \ -\ (.+)$ ]]; then
        rows=$((rows + 1))
        grep -q -F -x -e "${BASH_REMATCH[1]}|${BASH_REMATCH[2]}" \
          <(cut -s -d'|' -f1,2 "$page") || absent+=("attribute row: $line")
      fi
    done <<<"$usage"
    if [[ $rows -lt 12 ]]; then
      absent+=("only $rows attribute lines found in the usage text")
    fi
    # The EXIT STATUS section holds ".TP" ".B n" for each status.
    section=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page")
    for status in 0 1 2 3 4 5 6 7; do
      grep -q -x -F ".B $status" <<<"$section" || absent+=("exit status $status")
    done
    if [[ ${#absent[@]} -gt 0 ]]; then
      fail "the page has what the program has" "${absent[@]}"
    else
      ok "the page lists all $rows attributes and exit statuses 0 to 7"
    fi
    ;;
  diagnostics)
    [[ $# -eq 3 ]] || { echo "usage: $0 diagnostics MAN_PAGE SRC_DIR" >&2; exit 2; }
    need mandoc python3
    # The section's entries are its lines at the tag's indentation.
    tags=$(mandoc -T ascii "$page" | col -b |
      sed -n '/^DIAGNOSTICS$/,/^[A-Z]/p' | sed -n 's/^       \([^ ].*\)$/\1/p')
    unlisted=$(python3 - "$3/console.h" "$3/console.cc" "$tags" <<'PY'
import re
import sys

header, source, tags = open(sys.argv[1]).read(), open(sys.argv[2]).read(), sys.argv[3]
literal = r'"((?:[^"\\]|\\.)*)"'
formats = re.findall(r"constexpr const char k\w+\[\] =\s*" + literal, header + source)
endings = re.search(r"kEndingLines\[\] = \{(.*?)\n\};", source, re.S)
formats += re.findall(literal, endings.group(1)) if endings else ["(no ending table)"]
lines = set()
for text in formats:
    text = text.replace("\\n", "\n")
    if "[%s]: " in text or text == "Done.\n":
        continue
    lines.update(line.strip() for line in text.split("\n") if line.strip())
entries = [tag.strip() for tag in tags.split("\n")]
for line in sorted(lines):
    pattern = re.escape(line).replace("%s", ".+").replace("%c", ".")
    if not any(re.fullmatch(pattern, entry) for entry in entries):
        print("no entry for: " + line)
PY
)
    if [[ -n $unlisted || -z $tags ]]; then
      fail "DIAGNOSTICS has an entry for each line the program prints" "$unlisted" \
        "entries found:" "$tags"
    else
      ok "DIAGNOSTICS has an entry for each line the program prints"
    fi
    ;;
  *)
    echo "unknown check $check" >&2
    exit 2
    ;;
esac
finish
