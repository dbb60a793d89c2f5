# Cross toolchain: 64-bit Arm (AArch64, armv8-a, Advanced SIMD) with clang +
# lld, using the headers, C runtime and libstdc++ of Debian's GNU cross
# packages (g++-aarch64-linux-gnu, in /usr/aarch64-linux-gnu and
# /usr/lib/gcc-cross/aarch64-linux-gnu). Tests run under qemu-aarch64
# emulating a Cortex-A53. Every AArch64 CPU has fused multiply-add, so unlike
# the 32-bit build an FMA that slipped into the code would not stop a test:
# the shared-object check is what catches it.
#
# Install the tools with scripts/setup-arm.sh, then:
#   cmake -S . -B build-aarch64-clang \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-clang.cmake
#   cmake --build build-aarch64-clang && ctest --test-dir build-aarch64-clang
# TONEPROBE_READELF / TONEPROBE_OBJDUMP name the matching binutils.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TONEPROBE_AARCH64_TRIPLE aarch64-linux-gnu)
set(TONEPROBE_AARCH64_SYSROOT /usr/aarch64-linux-gnu)

set(TONEPROBE_QEMU_CPU "cortex-a53" CACHE STRING "CPU model that qemu-aarch64 emulates for the tests")
# Where the GNU cross compiler lives; clang takes crt*.o, libgcc and the
# libstdc++ headers from there. Leave empty to let clang find it (it does on
# Debian: /usr/lib/gcc-cross/aarch64-linux-gnu/<version>).
set(TONEPROBE_AARCH64_GCC_TOOLCHAIN "" CACHE PATH "Prefix passed to clang --gcc-toolchain= (empty: autodetect)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONEPROBE_QEMU_CPU TONEPROBE_AARCH64_GCC_TOOLCHAIN)

if(NOT TONEPROBE_AARCH64_GCC_TOOLCHAIN AND NOT IS_DIRECTORY /usr/lib/gcc-cross/${TONEPROBE_AARCH64_TRIPLE})
  message(FATAL_ERROR
    "/usr/lib/gcc-cross/${TONEPROBE_AARCH64_TRIPLE} not found: clang needs the GNU cross "
    "runtime (run scripts/setup-arm.sh), or set TONEPROBE_AARCH64_GCC_TOOLCHAIN.")
endif()

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET   ${TONEPROBE_AARCH64_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TONEPROBE_AARCH64_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${TONEPROBE_AARCH64_TRIPLE})

# The target's default, armv8-a, is what the library targets: no -march.
if(TONEPROBE_AARCH64_GCC_TOOLCHAIN)
  set(_toneprobe_aarch64_flags "--gcc-toolchain=${TONEPROBE_AARCH64_GCC_TOOLCHAIN}")
  set(CMAKE_C_FLAGS_INIT   "${_toneprobe_aarch64_flags}")
  set(CMAKE_CXX_FLAGS_INIT "${_toneprobe_aarch64_flags}")
  set(CMAKE_ASM_FLAGS_INIT "${_toneprobe_aarch64_flags}")
endif()

# The host /usr/bin/ld only knows x86; lld links every target.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")
find_program(CMAKE_AR     NAMES llvm-ar ${TONEPROBE_AARCH64_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES llvm-ranlib ${TONEPROBE_AARCH64_TRIPLE}-ranlib)

# Headers and libraries come from the Debian cross sysroot only; programs
# (code generators, readelf, qemu) from the host. No CMAKE_SYSROOT: with
# --sysroot clang would look for the GNU cross runtime inside the sysroot.
set(CMAKE_FIND_ROOT_PATH ${TONEPROBE_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GNU cross binutils read lld's output fine; llvm tools are the fallback.
find_program(TONEPROBE_READELF NAMES ${TONEPROBE_AARCH64_TRIPLE}-readelf llvm-readelf
             DOC "readelf for the AArch64 target")
find_program(TONEPROBE_OBJDUMP NAMES ${TONEPROBE_AARCH64_TRIPLE}-objdump llvm-objdump
             DOC "objdump for the AArch64 target")

find_program(TONEPROBE_QEMU_AARCH64 NAMES qemu-aarch64 DOC "qemu user-mode emulator for AArch64")
if(NOT TONEPROBE_QEMU_AARCH64)
  set(TONEPROBE_QEMU_AARCH64 qemu-aarch64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${TONEPROBE_QEMU_AARCH64};-cpu;${TONEPROBE_QEMU_CPU};-L;${TONEPROBE_AARCH64_SYSROOT}")
