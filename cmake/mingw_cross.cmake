# What the Windows toolchain files share: Debian's mingw-w64 for the
# target NOTA_MINGW_TRIPLET (processor NOTA_MINGW_PROCESSOR), linked
# statically so that nota.exe needs no DLL beside it, tests under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${NOTA_MINGW_PROCESSOR})

# The POSIX threading variant: GoogleTest and the tests' std::thread need
# it; winpthreads is linked in with everything else.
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
