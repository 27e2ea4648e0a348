#!/bin/sh
# Runs a program of the Windows build under wine: the emulator that CMake
# and CTest start the Windows test programs with. Headless and quiet;
# WINEPREFIX names the prefix (without it, wine uses its default one).
#
# Now and then (seen 5 times in some 1,500 starts under 32-bit wine) the
# wine process itself dies of SIGSEGV after the program has ended, its
# output complete. A program's own fault is a Windows exception, which wine
# reports and ends with the exception's low byte (5 for an access
# violation), never a signal; so a run that ended by SIGSEGV (status 139)
# is wine's, and the run is started once more.
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEDEBUG WINEDLLOVERRIDES
wine "$@"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine_run.sh: wine itself ended by SIGSEGV; the run once more" >&2
  exec wine "$@"
fi
exit "$status"
