// Kernels that run the whole frame pipeline; the kernel table
// (../kernel_table.hpp) says which ones this CPU runs, if any.  Each gives
// the powers, and the spectrum where it is kept, that the separate window,
// transform and power kernels give, to the bit.
#pragma once

#include <cstdint>

#include "toneprobe.h"

namespace toneprobe::analysis {

#if defined(__x86_64__)
// Writes the powers of bins 0 ... 2047 of the 4096-sample frame into `power`
// and returns the highest among bins 1 ... 2047; `work` (4096 elements) is
// its work area and holds nothing meaningful afterwards.
std::uint32_t frame_powers_avx512(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power);
// The same, with the frame's transform left in `spectrum` in natural order.
std::uint32_t frame_spectrum_avx512(const std::int16_t* frame, ComplexFloat* spectrum, std::uint32_t* power);
// The powers as frame_powers_avx512 gives them, with AVX2.
std::uint32_t frame_powers_avx2(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power);
#endif
#if defined(__arm__) && defined(__ARM_NEON)
// The same two with 32-bit Arm NEON, without a guard: the kernel table runs
// them under the guard of the whole call, and the VFP kernels in their
// place when it fails (arch/arm/frame_kernels_neon32.cpp).
std::uint32_t frame_powers_neon32(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power);
std::uint32_t frame_spectrum_neon32(const std::int16_t* frame, ComplexFloat* spectrum, std::uint32_t* power);
#endif
#if defined(__aarch64__)
// The same two with AArch64 Advanced SIMD.
std::uint32_t frame_powers_neon(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power);
std::uint32_t frame_spectrum_neon(const std::int16_t* frame, ComplexFloat* spectrum, std::uint32_t* power);
#endif

}  // namespace toneprobe::analysis
