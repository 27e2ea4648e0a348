# Cross build for Linux on 32-bit ARM with hardware floating point (armhf,
# little-endian), with Debian's g++-arm-linux-gnueabihf; tests run under
# qemu-arm. The build asks for a 64-bit time_t (see cmake/core.cmake).
#
#   cmake -S . -B build-armhf --toolchain cmake/arm-linux-gnueabihf.cmake
set(NOTA_CROSS_TRIPLET arm-linux-gnueabihf)
set(NOTA_CROSS_PROCESSOR arm)
set(NOTA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
