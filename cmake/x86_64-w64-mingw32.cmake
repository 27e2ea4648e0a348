# Cross build for Windows x64 with Debian's mingw-w64 (package
# g++-mingw-w64-x86-64). Tests run under wine (packages wine and wine64).
#
#   cmake -S . -B build-win --toolchain cmake/x86_64-w64-mingw32.cmake
set(NOTA_MINGW_TRIPLET x86_64-w64-mingw32)
set(NOTA_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw_cross.cmake)
