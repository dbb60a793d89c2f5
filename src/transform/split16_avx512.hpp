// The pieces of the AVX-512 transform that the frame pipeline's fused
// kernel shares with it (see fft_tabulated_avx512.cpp for the layout).
//
// Between its first pass and its last block pass the AVX-512 transform keeps
// the data split in blocks of sixteen complex values (128 bytes): the
// sixteen real parts in element order, then the sixteen imaginary parts, so
// that one instruction does one operation of sixteen butterflies.  Its last
// block pass leaves blocks of eight split the AVX2 transform's way, for the
// AVX2 last pass (fft_kernels.hpp).  Every function here is compiled for
// AVX-512F through function attributes and does the scalar butterfly's
// operations, each rounded on its own (no fused multiply-add).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "stage_twiddles.hpp"
#include "toneprobe.h"

#define TONEPROBE_AVX512 __attribute__((target("avx512f")))

namespace toneprobe::transform::avx512 {

// Sixteen complex values, split.
struct Split16 {
    __m512 re;
    __m512 im;
};

// The twiddles of the stages with half spans 16 ... 2048 in split blocks:
// for each block of sixteen, the real parts, then the imaginary parts.
// Stage `half` starts at float 2 (half - 16).
struct Split16TwiddleTable {
    alignas(64) float values[2 * (kTabulatedSize - 16)];

    constexpr const float* stage(std::uint32_t half) const { return values + 2 * (half - 16); }
};

constexpr Split16TwiddleTable make_split16_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    Split16TwiddleTable table{};
    for (std::uint32_t half = 16; half < kTabulatedSize; half *= 2) {
        for (std::uint32_t j = 0; j < half; ++j) {
            const ComplexFloat u = twiddles.stage(half)[j];
            const std::uint32_t block = j / 16;
            table.values[2 * (half - 16) + 32 * block + j % 16] = u.re;
            table.values[2 * (half - 16) + 32 * block + 16 + j % 16] = u.im;
        }
    }
    return table;
}

inline constexpr Split16TwiddleTable kSplit16Twiddles = make_split16_twiddle_table();

TONEPROBE_AVX512 inline Split16 load_split16(const ComplexFloat* block) {
    const float* parts = &block->re;
    return Split16{_mm512_loadu_ps(parts), _mm512_loadu_ps(parts + 16)};
}

TONEPROBE_AVX512 inline void store_split16(ComplexFloat* block, Split16 v) {
    float* parts = &block->re;
    _mm512_storeu_ps(parts, v.re);
    _mm512_storeu_ps(parts + 16, v.im);
}

// Sixteen interleaved values, split.
TONEPROBE_AVX512 inline Split16 load_interleaved16(const ComplexFloat* block) {
    const __m512 low = _mm512_loadu_ps(&block->re);         // c0 ... c7
    const __m512 high = _mm512_loadu_ps(&block[8].re);      // c8 ... c15
    const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    return Split16{_mm512_permutex2var_ps(low, evens, high), _mm512_permutex2var_ps(low, odds, high)};
}

// Twiddles j ... j + 15 of stage `half` (half >= 16, j a multiple of 16).
TONEPROBE_AVX512 inline Split16 load_twiddles16(std::uint32_t half, std::uint32_t j) {
    const float* parts = kSplit16Twiddles.stage(half) + 2 * j;
    return Split16{_mm512_load_ps(parts), _mm512_load_ps(parts + 16)};
}

// Sixteen butterflies: t = top - bottom, top = top + bottom, bottom = u t.
TONEPROBE_AVX512 inline void butterfly16(Split16& top, Split16& bottom, Split16 u) {
    const __m512 tRe = _mm512_sub_ps(top.re, bottom.re);
    const __m512 tIm = _mm512_sub_ps(top.im, bottom.im);
    top.re = _mm512_add_ps(top.re, bottom.re);
    top.im = _mm512_add_ps(top.im, bottom.im);
    bottom.re = _mm512_sub_ps(_mm512_mul_ps(u.re, tRe), _mm512_mul_ps(u.im, tIm));
    bottom.im = _mm512_add_ps(_mm512_mul_ps(u.re, tIm), _mm512_mul_ps(u.im, tRe));
}

// The stages with half spans `half` and half / 2 (half >= 32), on the four
// blocks j, j + q, j + half, j + half + q of each group (q = half / 2), on
// split data.
TONEPROBE_AVX512 void run_split16_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half);

// The stages with half spans 32, 16 and 8 (`withHalf32`) or 16 and 8 on
// each group of 64 or 32 elements, from interleaved or split data, leaving
// blocks of eight split for the AVX2 last pass.
TONEPROBE_AVX512 void run_split16_last_block_stages(ComplexFloat* data, std::uint32_t size, bool interleavedInput,
                                                    bool withHalf32);

}  // namespace toneprobe::transform::avx512
