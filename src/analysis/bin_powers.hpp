// Integer powers of the reported bins.  Every kernel does exactly the
// operations of bin_power, so all give the same powers; the kernel table
// (../kernel_table.hpp) says which one this CPU runs.
#pragma once

#include <cstdint>

#include "toneprobe.h"
#include "bin_order.hpp"

namespace toneprobe::analysis {

constexpr std::uint32_t kPowerBins = TONEPROBE_REPORTED_BINS;

// Power of one bin: both parts rounded half away from zero, shifted right
// arithmetically by 12 bits, squared and summed modulo 2^32.
std::uint32_t bin_power(ComplexFloat bin);

// Each writes the powers of bins 0 ... 2047 into `power` and returns the
// highest power among bins 1 ... 2047.
std::uint32_t compute_powers_scalar(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power);
#if defined(__x86_64__)
std::uint32_t compute_powers_sse2(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power);
std::uint32_t compute_powers_avx2(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power);
std::uint32_t compute_powers_avx512(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power);
#endif
#if defined(__arm__) && defined(__ARM_NEON)
std::uint32_t compute_powers_vfp(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power);
// NEON: the values of the VFP kernel, not always its flags (see
// arch/arm/bin_powers_neon32.cpp); the kernel table guards it.
std::uint32_t compute_powers_neon32(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power);
#endif
#if defined(__aarch64__)
std::uint32_t compute_powers_neon(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power);
#endif

}  // namespace toneprobe::analysis
