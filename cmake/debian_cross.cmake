# Shared part of the toolchain files for Debian's cross compilers
# (packages g++-<triplet>): set NOTA_CROSS_TRIPLET, NOTA_CROSS_PROCESSOR and
# NOTA_CROSS_QEMU, then include this file.
#
# The target's libraries come from /usr/<triplet>, where Debian's cross
# packages put them; programs are found on the build machine. Test programs
# and the program under test run under qemu's user-mode emulation with that
# directory as their root for libraries (package qemu-user), started
# explicitly, so no binfmt handler is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${NOTA_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${NOTA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${NOTA_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${NOTA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR
    ${NOTA_CROSS_QEMU} -L /usr/${NOTA_CROSS_TRIPLET})

# qemu's options that give the program an argument zero of its own and a
# setting in its environment that qemu itself does not get (LD_PRELOAD of
# a library of the target).
set(NOTA_EMULATOR_ARGV0_OPTION -0)
set(NOTA_EMULATOR_ENV_OPTION -E)
