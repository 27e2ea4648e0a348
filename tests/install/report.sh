# The install tests' report lines, sourced by each of them: "ok   NAME" for
# a check that passed, "FAIL NAME" and its details for one that failed,
# which also sets `failed` so the test ends nonzero.
failed=0
ok() { printf 'ok   %s\n' "$1"; }
fail() {
  printf 'FAIL %s\n' "$1"
  shift
  local line
  for line in "$@"; do printf '%s\n' "$line" | sed 's/^/  # /'; done
  failed=1
}
