# Cross build for Linux on 64-bit ARM (arm64, little-endian), with
# Debian's g++-aarch64-linux-gnu; tests run under qemu-aarch64.
#
#   cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake
set(NOTA_CROSS_TRIPLET aarch64-linux-gnu)
set(NOTA_CROSS_PROCESSOR aarch64)
set(NOTA_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
