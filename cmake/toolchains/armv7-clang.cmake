# Cross toolchain: 32-bit Arm (armv7-a, NEON, soft-float calling convention)
# with clang + lld, using the headers, C runtime and libstdc++ of Debian's
# GNU cross packages (g++-arm-linux-gnueabi, in /usr/arm-linux-gnueabi and
# /usr/lib/gcc-cross/arm-linux-gnueabi). Tests run under qemu-arm emulating a
# Cortex-A9 (VFPv3 + NEON, no fused multiply-add), so an FMA instruction that
# slipped into the code stops its test with SIGILL.
#
# Install the tools with scripts/setup-arm.sh, then:
#   cmake -S . -B build-armv7-clang \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armv7-clang.cmake
#   cmake --build build-armv7-clang && ctest --test-dir build-armv7-clang
# Pick another FPU with -DTONEPROBE_ARM_FPU=neon-vfpv4 (on a fresh build dir).
# TONEPROBE_READELF / TONEPROBE_OBJDUMP name the matching binutils.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TONEPROBE_ARM_TRIPLE arm-linux-gnueabi)
set(TONEPROBE_ARM_SYSROOT /usr/arm-linux-gnueabi)

set(TONEPROBE_ARM_FPU "neon" CACHE STRING "Value for -mfpu= (neon, neon-vfpv4, ...)")
set(TONEPROBE_QEMU_CPU "cortex-a9" CACHE STRING "CPU model that qemu-arm emulates for the tests")
# Where the GNU cross compiler lives; clang takes crt*.o, libgcc and the
# libstdc++ headers from there. Leave empty to let clang find it (it does on
# Debian: /usr/lib/gcc-cross/arm-linux-gnueabi/<version>).
set(TONEPROBE_ARM_GCC_TOOLCHAIN "" CACHE PATH "Prefix passed to clang --gcc-toolchain= (empty: autodetect)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     TONEPROBE_ARM_FPU TONEPROBE_QEMU_CPU TONEPROBE_ARM_GCC_TOOLCHAIN)

if(NOT TONEPROBE_ARM_GCC_TOOLCHAIN AND NOT IS_DIRECTORY /usr/lib/gcc-cross/${TONEPROBE_ARM_TRIPLE})
  message(FATAL_ERROR
    "/usr/lib/gcc-cross/${TONEPROBE_ARM_TRIPLE} not found: clang needs the GNU cross "
    "runtime (run scripts/setup-arm.sh), or set TONEPROBE_ARM_GCC_TOOLCHAIN.")
endif()

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET   ${TONEPROBE_ARM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TONEPROBE_ARM_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${TONEPROBE_ARM_TRIPLE})

set(_toneprobe_arm_flags "-march=armv7-a -mfloat-abi=softfp -mfpu=${TONEPROBE_ARM_FPU}")
if(TONEPROBE_ARM_GCC_TOOLCHAIN)
  string(APPEND _toneprobe_arm_flags " --gcc-toolchain=${TONEPROBE_ARM_GCC_TOOLCHAIN}")
endif()
set(CMAKE_C_FLAGS_INIT   "${_toneprobe_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_toneprobe_arm_flags}")
set(CMAKE_ASM_FLAGS_INIT "${_toneprobe_arm_flags}")

# The host /usr/bin/ld only knows x86; lld links every target.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")
find_program(CMAKE_AR     NAMES llvm-ar ${TONEPROBE_ARM_TRIPLE}-ar)
find_program(CMAKE_RANLIB NAMES llvm-ranlib ${TONEPROBE_ARM_TRIPLE}-ranlib)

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
# (code generators, readelf, qemu) from the host. No CMAKE_SYSROOT: with
# --sysroot clang would look for the GNU cross runtime inside the sysroot.
set(CMAKE_FIND_ROOT_PATH ${TONEPROBE_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GNU cross binutils read lld's output fine and disassemble NEON from the
# object's build attributes; llvm tools are the fallback.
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
