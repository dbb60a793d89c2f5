# Cross toolchain: 32-bit Arm (armv7-a, NEON, soft-float calling convention)
# with Debian's GNU cross compiler (g++-arm-linux-gnueabi). Tests run under
# qemu-arm emulating a Cortex-A9 (VFPv3 + NEON, no fused multiply-add), so an
# FMA instruction that slipped into the code stops its test with SIGILL.
#
# Install the tools with scripts/setup-arm.sh, then:
#   cmake -S . -B build-armv7-gcc \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armv7-gcc.cmake
#   cmake --build build-armv7-gcc && ctest --test-dir build-armv7-gcc
# Pick another FPU with -DTONEPROBE_ARM_FPU=neon-vfpv4 (on a fresh build dir).
# TONEPROBE_READELF / TONEPROBE_OBJDUMP name the matching binutils.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TONEPROBE_ARM_TRIPLE arm-linux-gnueabi)
set(TONEPROBE_ARM_SYSROOT /usr/arm-linux-gnueabi)

set(TONEPROBE_ARM_FPU "neon" CACHE STRING "Value for -mfpu= (neon, neon-vfpv4, ...)")
set(TONEPROBE_QEMU_CPU "cortex-a9" CACHE STRING "CPU model that qemu-arm emulates for the tests")
# try_compile projects re-read this file; hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONEPROBE_ARM_FPU TONEPROBE_QEMU_CPU)

set(CMAKE_C_COMPILER   ${TONEPROBE_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TONEPROBE_ARM_TRIPLE}-g++)

set(_toneprobe_arm_flags "-march=armv7-a -mfloat-abi=softfp -mfpu=${TONEPROBE_ARM_FPU}")
set(CMAKE_C_FLAGS_INIT   "${_toneprobe_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_toneprobe_arm_flags}")
set(CMAKE_ASM_FLAGS_INIT "${_toneprobe_arm_flags}")

# *_FLAGS_INIT only seeds a new cache: refuse a changed FPU on an old build dir
# instead of silently building with the previous one.
get_property(_toneprobe_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _toneprobe_in_try_compile AND DEFINED CACHE{CMAKE_CXX_FLAGS}
   AND NOT "$CACHE{CMAKE_CXX_FLAGS}" MATCHES "-mfpu=${TONEPROBE_ARM_FPU}( |$)")
  message(FATAL_ERROR
    "CMAKE_CXX_FLAGS is '$CACHE{CMAKE_CXX_FLAGS}', without "
    "-mfpu=${TONEPROBE_ARM_FPU}. To change TONEPROBE_ARM_FPU use a fresh build "
    "directory; pass extra flags through CFLAGS/CXXFLAGS in the environment, "
    "not -DCMAKE_CXX_FLAGS, so that the toolchain flags stay in front.")
endif()

# Headers and libraries come from the Debian cross sysroot only; programs
# (code generators, readelf, qemu) from the host.
set(CMAKE_FIND_ROOT_PATH ${TONEPROBE_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TONEPROBE_READELF NAMES ${TONEPROBE_ARM_TRIPLE}-readelf llvm-readelf
             DOC "readelf for the Arm target")
find_program(TONEPROBE_OBJDUMP NAMES ${TONEPROBE_ARM_TRIPLE}-objdump llvm-objdump
             DOC "objdump for the Arm target")

find_program(TONEPROBE_QEMU_ARM NAMES qemu-arm DOC "qemu user-mode emulator for Arm")
if(NOT TONEPROBE_QEMU_ARM)
  set(TONEPROBE_QEMU_ARM qemu-arm)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${TONEPROBE_QEMU_ARM};-cpu;${TONEPROBE_QEMU_CPU};-L;${TONEPROBE_ARM_SYSROOT}")
