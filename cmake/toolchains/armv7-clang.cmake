# Cross toolchain: 32-bit Arm (armv7-a, NEON, the soft-float calling
# convention of armeabi-v7a) with clang and lld, with the C runtime and libstdc++ of Debian's GNU cross packages.
# Tests run under qemu-arm emulating a Cortex-A9 (VFPv3 and NEON, no fused
# multiply-add), so a fused instruction that slipped into the code stops its
# test with SIGILL.
#
# Install the tools with scripts/setup-arm.sh, then:
#   cmake --preset armv7-clang && cmake --build --preset armv7-clang && ctest --preset armv7-clang
# Pick another FPU with -DTONEPROBE_ARM_FPU=neon-vfpv4 (in a fresh build directory).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TONEPROBE_CROSS_TRIPLE arm-linux-gnueabi)
set(TONEPROBE_CROSS_QEMU qemu-arm)
set(TONEPROBE_CROSS_QEMU_CPU cortex-a9)
set(TONEPROBE_CROSS_COMPILER Clang)

set(TONEPROBE_ARM_FPU "neon" CACHE STRING "Value for -mfpu= (neon, neon-vfpv4, ...)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONEPROBE_ARM_FPU)
set(TONEPROBE_CROSS_FLAGS "-march=armv7-a -mfloat-abi=softfp -mfpu=${TONEPROBE_ARM_FPU}")

include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
