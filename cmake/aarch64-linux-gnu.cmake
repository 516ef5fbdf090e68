# Cross build for AArch64 Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu). Its own sysroot /usr/aarch64-linux-gnu holds glibc
# and the C++ runtime; liblzma for arm64 (needed only by the static launcher)
# and the header-only JSON library are unpacked by scripts/install-deps into
# build/sysroot-arm64, never installed on the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

get_filename_component(_kavrel_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(KAVREL_ARM64_SYSROOT "${_kavrel_root}/build/sysroot-arm64"
    CACHE PATH "Unpacked arm64 packages the cross build uses (liblzma, JSON headers)")

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu "${KAVREL_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# liblzma's headers and libraries from the unpacked sysroot.
set(CMAKE_C_FLAGS_INIT "-isystem ${KAVREL_ARM64_SYSROOT}/usr/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${KAVREL_ARM64_SYSROOT}/usr/include")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${KAVREL_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")

# Binaries built here run under qemu-user through binfmt_misc (scripts/enable-binfmt);
# those the build itself runs (the completion generator) under qemu with the
# cross toolchain's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /usr/aarch64-linux-gnu)
