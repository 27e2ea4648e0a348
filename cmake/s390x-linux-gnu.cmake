# Cross build for Linux on IBM Z (s390x, big-endian), with Debian's
# g++-s390x-linux-gnu; tests run under qemu-s390x.
#
#   cmake -S . -B build-s390x --toolchain cmake/s390x-linux-gnu.cmake
set(NOTA_CROSS_TRIPLET s390x-linux-gnu)
set(NOTA_CROSS_PROCESSOR s390x)
set(NOTA_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
