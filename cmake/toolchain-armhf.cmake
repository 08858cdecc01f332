# Cross-build for 32-bit ARM (Debian's armhf: ARMv7, hard float) with Debian's multiarch
# packages: the arm-linux-gnueabihf toolchain and the libraries' :armhf development packages that
# scripts/setup --arch armhf installs (scripts/packages-armhf.txt).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# The programs and suites run under qemu-user: ctest (and the suites' test discovery) starts each
# of them through qemu-arm. They load the multiarch armhf C library and libraries (libc6:armhf
# and the rest in /usr/lib/arm-linux-gnueabihf), never the cross toolchain's own copies in
# /usr/arm-linux-gnueabihf/lib (qemu-arm -L): those are another build of the C library, and a
# program with threads that mixes the two crashes. A program they start runs through qemu-arm too
# where the kernel knows it (binfmt_misc, which scripts/setup --arch armhf registers).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUELHA_CROSS_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${QUELHA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUELHA_CROSS_TRIPLET}-g++)
# Debian's cross compilers search the multiarch folders (/usr/lib/arm-linux-gnueabihf,
# /usr/include/arm-linux-gnueabihf) themselves; CMake's find_* calls look there through the
# library architecture.
set(CMAKE_LIBRARY_ARCHITECTURE ${QUELHA_CROSS_TRIPLET})

# No sysroot: the armhf packages live beside the host's in the multiarch folders, which hold no
# library of another architecture, so the default search modes find the target's libraries.

# pkg-config reads the armhf packages' .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR}
  "/usr/lib/${QUELHA_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(QUELHA_QEMU_ARM qemu-arm)
if(NOT QUELHA_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm is missing: scripts/setup --arch armhf installs it")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELHA_QEMU_ARM})
