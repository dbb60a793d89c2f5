# Cross toolchain: 64-bit Arm (AArch64, armv8-a, the compiler's default) with
# clang and lld, with the C runtime and libstdc++ of Debian's GNU cross packages.
# Tests run under qemu-aarch64 emulating a Cortex-A53.  Every AArch64 CPU has
# fused multiply-add, so unlike the 32-bit build an FMA that slipped into the
# code would not stop a test: the shared-object check is what catches it.
#
# Install the tools with scripts/setup-arm.sh, then:
#   cmake --preset arm64-clang && cmake --build --preset arm64-clang && ctest --preset arm64-clang
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TONEPROBE_CROSS_TRIPLE aarch64-linux-gnu)
set(TONEPROBE_CROSS_QEMU qemu-aarch64)
set(TONEPROBE_CROSS_QEMU_CPU cortex-a53)
set(TONEPROBE_CROSS_COMPILER Clang)
set(TONEPROBE_CROSS_FLAGS "")

include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
