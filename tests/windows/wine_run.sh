#!/bin/sh
# Runs a program of the Windows build under wine: the emulator that CMake
# and CTest start the Windows test programs with. Headless and quiet;
# WINEPREFIX names the prefix (without it, wine uses its default one).
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEDEBUG WINEDLLOVERRIDES
exec wine "$@"
