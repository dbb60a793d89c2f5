# Cross toolchain: 64-bit Arm (AArch64, armv8-a, Advanced SIMD) with Debian's
# GNU cross compiler (g++-aarch64-linux-gnu). Tests run under qemu-aarch64
# emulating a Cortex-A53. Every AArch64 CPU has fused multiply-add, so unlike
# the 32-bit build an FMA that slipped into the code would not stop a test:
# the shared-object check is what catches it.
#
# Install the tools with scripts/setup-arm.sh, then:
#   cmake -S . -B build-aarch64-gcc \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-gcc.cmake
#   cmake --build build-aarch64-gcc && ctest --test-dir build-aarch64-gcc
# TONEPROBE_READELF / TONEPROBE_OBJDUMP name the matching binutils.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TONEPROBE_AARCH64_TRIPLE aarch64-linux-gnu)
set(TONEPROBE_AARCH64_SYSROOT /usr/aarch64-linux-gnu)

set(TONEPROBE_QEMU_CPU "cortex-a53" CACHE STRING "CPU model that qemu-aarch64 emulates for the tests")
# try_compile projects re-read this file; hand them the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONEPROBE_QEMU_CPU)

# The compiler's default, armv8-a, is what the library targets: no -march.
set(CMAKE_C_COMPILER   ${TONEPROBE_AARCH64_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TONEPROBE_AARCH64_TRIPLE}-g++)

# Headers and libraries come from the Debian cross sysroot only; programs
# (code generators, readelf, qemu) from the host.
set(CMAKE_FIND_ROOT_PATH ${TONEPROBE_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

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
