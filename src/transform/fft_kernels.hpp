// The transform's implementations; the kernel table (../kernel_table.hpp)
// says which of them this CPU runs.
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

#include "toneprobe.h"

namespace toneprobe::transform {

// The whole reference transform, permutation included.
void fft_recurrence(ComplexFloat* data, std::uint32_t log2Size);

// Stages of the tabulated kernels, leaving the bins in bit-reversed order
// (SSE2 needs log2Size >= 2).
void fft_stages_scalar(ComplexFloat* data, std::uint32_t log2Size);
#if defined(__x86_64__)
void fft_stages_sse2(ComplexFloat* data, std::uint32_t log2Size);
// The whole AVX2 transform, permutation included; needs log2Size >= 6.
void fft_avx2(ComplexFloat* data, std::uint32_t log2Size);
// The AVX2 transform's last pass, on data split in blocks of eight as its
// earlier passes leave them: the stages with half spans 4, 2 and 1 and the
// bit reversal; needs log2Size >= 6.
void fft_avx2_last_pass(ComplexFloat* data, std::uint32_t log2Size);
// The whole AVX-512F transform, permutation included; needs log2Size >= 6.
void fft_avx512(ComplexFloat* data, std::uint32_t log2Size);
#endif
#if defined(__arm__) && defined(__ARM_NEON)
// From bit-reversed to natural order with NEON moves; needs
// 4 <= log2Size <= 12.
void bit_reverse_permute_moves(ComplexFloat* data, std::uint32_t log2Size);
// The stages with NEON arithmetic, guarded so that the bits are the
// portable kernel's on the VFP unit; needs log2Size >= 4.
void fft_stages_neon32(ComplexFloat* data, std::uint32_t log2Size);
// The same stages without the guard, for a caller that guards the whole
// computation (and runs it again on the VFP unit when the guard fails):
// flushes subnormals and makes NaNs the default NaN.
void fft_stages_neon32_unguarded(ComplexFloat* data, std::uint32_t log2Size);
#endif
#if defined(__aarch64__)
// Needs log2Size >= 4.
void fft_stages_neon(ComplexFloat* data, std::uint32_t log2Size);
// From bit-reversed to natural order; needs 4 <= log2Size <= 12.
void bit_reverse_permute_neon(ComplexFloat* data, std::uint32_t log2Size);
// The whole 4096-point transform, leaving the bins in natural order.
void fft_neon_4096(ComplexFloat* data);
// Its passes after the first (half spans 256 and below), on the elements
// interleaved as the first pass leaves them; the frame kernels share them.
void fft_neon_4096_after_first_pass(ComplexFloat* data);
#endif

}  // namespace toneprobe::transform
