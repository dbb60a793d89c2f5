// The transform's implementations and the one place that picks among them.
//
// The recurrence path is the reference: it runs any size and computes each
// stage's twiddles as it goes.  The tabulated paths run sizes up to 4096
// points from the compile-time twiddle table and do exactly the same float
// operations, only in another order (butterflies of one stage are
// independent of each other), with two stages at a time in registers where
// the size allows; so their results are the same to the bit.  The SIMD
// variants do the same operations several butterflies at a time.
#pragma once

#include <cstdint>

#include "fft.hpp"
#include "toneprobe.h"

namespace toneprobe::transform {

enum class FftKernel {
    recurrence,     // any size; the reference
    scalar,         // portable, tabulated
    sse2,           // x86-64 baseline, tabulated
    avx2,           // x86-64 with AVX2 (chosen at run time), tabulated
};

// The fastest kernel this CPU runs for 2^log2Size points.
FftKernel select_fft_kernel(std::uint32_t log2Size);

// Whether this build and CPU can run `kernel` (tests run every one of them).
bool fft_kernel_available(FftKernel kernel);

// Runs the transform with a given kernel, output in natural order; `kernel`
// must be available, a tabulated one needs log2Size <= 12, and AVX2 needs
// log2Size >= 6.
void run_fft(FftKernel kernel, ComplexFloat* data, std::uint32_t log2Size);

// The same, leaving the bins in the order the kernel's last pass leaves
// them, and returning that order: the permutation is a pass of its own for
// every kernel but AVX2.
BinOrder run_fft_any_order(FftKernel kernel, ComplexFloat* data, std::uint32_t log2Size);

// The whole reference transform, permutation included.
void fft_recurrence(ComplexFloat* data, std::uint32_t log2Size);

// Stages of the tabulated kernels, leaving the bins in bit-reversed order
// (SSE2 needs log2Size >= 2).
void fft_stages_scalar(ComplexFloat* data, std::uint32_t log2Size);
#if defined(__x86_64__)
void fft_stages_sse2(ComplexFloat* data, std::uint32_t log2Size);
// The whole AVX2 transform, permutation included; needs log2Size >= 6.
void fft_avx2(ComplexFloat* data, std::uint32_t log2Size);
#endif

}  // namespace toneprobe::transform
