# The C++ every program of the build is compiled as, the trailer tool that
# runs on the build machine included (tools/CMakeLists.txt): C++20, for
# designated initialisers (the edition table names its fields). Every
# compiler the build uses has it (Debian 12's g++ 12, natively, for the
# cross builds and as mingw-w64; clang 14 for the fuzz targets).
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
