# Cross build for the ARMv6 of the Raspberry Pi 1 and Zero (ARM1176JZF-S),
# with Debian's armel compiler g++-arm-linux-gnueabi, linked statically;
# tests run under qemu-arm emulating that processor.
#
# An armhf program is ARMv7 code, and so is Debian's armhf C library: on
# an ARM1176 either dies of an illegal instruction, although Raspberry Pi
# OS there calls itself armhf too. Debian's armel C library is ARMv5TE
# code, which an ARMv6 runs; the program is compiled for the ARMv6 with
# its VFP unit, keeping armel's soft-float calling convention (softfp),
# and linked statically, so it takes nothing from the system it runs on.
#
#   cmake -S . -B build-armv6 --toolchain cmake/arm-linux-gnueabi-armv6.cmake
set(NOTA_CROSS_TRIPLET arm-linux-gnueabi)
set(NOTA_CROSS_PROCESSOR arm)
set(NOTA_CROSS_QEMU qemu-arm -cpu arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)

set(CMAKE_C_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -mfpu=vfp -mfloat-abi=softfp")
set(NOTA_STATIC ON CACHE BOOL "Link the program statically")
# The name the static program's tarball gives the machine.
set(NOTA_TARBALL_ARCH armv6 CACHE STRING
    "Machine name in the tarball's name (nota-<version>-linux-<arch>.tar.gz)")
