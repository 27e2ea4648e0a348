# Cross build for 32-bit Windows (x86, i686) with Debian's mingw-w64
# (package g++-mingw-w64-i686). Tests run under 32-bit wine (wine32 of the
# i386 architecture), in a prefix made with WINEARCH=win32.
#
#   cmake -S . -B build-win32 --toolchain cmake/i686-w64-mingw32.cmake
set(NOTA_MINGW_TRIPLET i686-w64-mingw32)
set(NOTA_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_cross.cmake)
