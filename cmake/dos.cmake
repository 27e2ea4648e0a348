# The DOS program, NOTA.EXE: the build machine's g++ (or clang) makes
# 16-bit real-mode code for a 386 (-m16), linked with the program's own
# small runtime into one 64 KiB segment (src/platform/dos/). Nothing of the
# build machine's C library or libgcc is linked: only the headers of the
# 32-bit C and C++ libraries are used (libc6-dev-i386, lib32stdc++-12-dev).
# Everything linked is compiled here, so the smaller calling convention
# that passes three arguments in registers (-mregparm=3) holds throughout.
#
#   cmake -S . -B build-dos --toolchain cmake/dos.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(NOTA_DOS ON CACHE BOOL "Build the DOS program" FORCE)
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
# No program of this target can be linked without its runtime, so
# CMake's tests of the compiler build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-stack-protector \
-ffunction-sections -fdata-sections -mregparm=3")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
