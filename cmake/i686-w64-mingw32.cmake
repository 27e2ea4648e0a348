# Cross build for 32-bit Windows (x86, i686) with Debian's mingw-w64
# (package g++-mingw-w64-i686), linked statically so that nota.exe needs no
# DLL beside it. Tests run under 32-bit wine (wine32 of the i386
# architecture), in a prefix made with WINEARCH=win32.
#
#   cmake -S . -B build-win32 --toolchain cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

# The POSIX threading variant: GoogleTest and the tests' std::thread need
# it; winpthreads is linked in with everything else.
set(NOTA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${NOTA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NOTA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${NOTA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NOTA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine, headless and quiet, in the prefix that
# WINEPREFIX names (the Windows stage of tests/run_all.sh makes one).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine_run.sh)
