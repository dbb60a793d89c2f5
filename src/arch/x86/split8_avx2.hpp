// The pieces of the AVX2 transform that the frame pipeline's fused kernel
// shares with it (see fft_tabulated_avx2.cpp for the layouts): split blocks
// of eight, their butterflies, the stages between the first and the last
// pass, and the last pass's lane exchanges.  Every function here is
// compiled for AVX2 through function attributes and does the scalar
// butterfly's operations, each rounded on its own (no fused multiply-add).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "codegen.hpp"
#include "last_pass_sets.hpp"
#include "split_twiddles.hpp"
#include "toneprobe.h"
#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform::avx2 {

// The twiddles of the stages with half spans 8 ... 2048 in split blocks of
// eight.
inline constexpr SplitTwiddleTable<8> kSplitTwiddles = make_split_twiddle_table<8>();

// Eight complex values, split.
struct Split8 {
    __m256 re;
    __m256 im;
};

TONEPROBE_AVX2 inline __m256 load4(const ComplexFloat* p) { return _mm256_loadu_ps(&p->re); }
TONEPROBE_AVX2 inline void store4(ComplexFloat* p, __m256 v) { _mm256_storeu_ps(&p->re, v); }

// A block of eight, from either layout.
template <bool interleaved>
TONEPROBE_AVX2 inline Split8 load_block(const ComplexFloat* block) {
    if constexpr (interleaved) {
        const __m256 low = load4(block);       // c0 c1 c2 c3
        const __m256 high = load4(block + 4);  // c4 c5 c6 c7
        return Split8{_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)),
                      _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))};
    } else {
        const float* parts = &block->re;
        return Split8{_mm256_loadu_ps(parts), _mm256_loadu_ps(parts + 8)};
    }
}

TONEPROBE_AVX2 inline void store_split(ComplexFloat* block, Split8 v) {
    float* parts = &block->re;
    _mm256_storeu_ps(parts, v.re);
    _mm256_storeu_ps(parts + 8, v.im);
}

TONEPROBE_AVX2 inline Split8 load_twiddles(std::uint32_t half, std::uint32_t j) {
    const float* parts = kSplitTwiddles.stage(half) + 2 * j;
    return Split8{_mm256_load_ps(parts), _mm256_load_ps(parts + 8)};
}

// Eight butterflies: t = top - bottom, top = top + bottom, bottom = u t.
TONEPROBE_AVX2 inline void butterfly8(Split8& top, Split8& bottom, Split8 u) {
    const __m256 tRe = _mm256_sub_ps(top.re, bottom.re);
    const __m256 tIm = _mm256_sub_ps(top.im, bottom.im);
    top.re = _mm256_add_ps(top.re, bottom.re);
    top.im = _mm256_add_ps(top.im, bottom.im);
    bottom.re = _mm256_sub_ps(_mm256_mul_ps(u.re, tRe), _mm256_mul_ps(u.im, tIm));
    bottom.im = _mm256_add_ps(_mm256_mul_ps(u.re, tIm), _mm256_mul_ps(u.im, tRe));
}

// The stages with half spans `half` and half / 2 (half >= 16), on the four
// blocks j, j + q, j + half, j + half + q of each group (q = half / 2).
template <bool interleavedInput>
TONEPROBE_AVX2 void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < q; j += 8) {
            Split8 a = load_block<interleavedInput>(group + j);
            Split8 b = load_block<interleavedInput>(group + j + q);
            Split8 c = load_block<interleavedInput>(group + j + half);
            Split8 d = load_block<interleavedInput>(group + j + half + q);
            butterfly8(a, c, load_twiddles(half, j));
            butterfly8(b, d, load_twiddles(half, j + q));
            const Split8 u = load_twiddles(q, j);
            butterfly8(a, b, u);
            butterfly8(c, d, u);
            store_split(group + j, a);
            store_split(group + j + q, b);
            store_split(group + j + half, c);
            store_split(group + j + half + q, d);
        }
    }
}

// The stages with half spans 32 and 16 on blocks b, b + 2, b + 4 and b + 6
// of a group of eight blocks (b is 0 or 1), left in v in that order.
template <bool interleavedInput>
TONEPROBE_AVX2 inline void run_two_stages_on_alternate_blocks(const ComplexFloat* group, std::uint32_t b,
                                                              Split8 (&v)[4]) {
    const ComplexFloat* first = group + 8 * b;
    v[0] = load_block<interleavedInput>(first);
    v[2] = load_block<interleavedInput>(first + 32);
    butterfly8(v[0], v[2], load_twiddles(32, 8 * b));
    v[1] = load_block<interleavedInput>(first + 16);
    v[3] = load_block<interleavedInput>(first + 48);
    butterfly8(v[1], v[3], load_twiddles(32, 8 * b + 16));
    const Split8 u = load_twiddles(16, 8 * b);
    butterfly8(v[0], v[1], u);
    butterfly8(v[2], v[3], u);
}

// The stages with half spans 32, 16 and 8 on each group of 64 elements:
// eight blocks, b against b + 4, b + 2 and b + 1 in turn.  The even blocks
// go through two stages before the odd ones are loaded, and each pair is
// stored as soon as it is done, so that fewer registers are live at once.
template <bool interleavedInput>
TONEPROBE_AVX2 void run_stage_triple(ComplexFloat* data, std::uint32_t size) {
    const Split8 u8 = load_twiddles(8, 0);
    for (std::uint32_t base = 0; base < size; base += 64) {
        ComplexFloat* group = data + base;
        Split8 even[4];
        Split8 odd[4];
        run_two_stages_on_alternate_blocks<interleavedInput>(group, 0, even);
        run_two_stages_on_alternate_blocks<interleavedInput>(group, 1, odd);
        TONEPROBE_UNROLL(8)
        for (std::uint32_t i = 0; i < 4; ++i) {
            butterfly8(even[i], odd[i], u8);
            store_split(group + 16 * i, even[i]);
            store_split(group + 16 * i + 8, odd[i]);
        }
    }
}

TONEPROBE_AVX2 inline Split8 load_last_pass_twiddles(std::uint32_t stage) {
    return Split8{_mm256_load_ps(last_pass::kLastPassTwiddles.values[stage][0]),
                  _mm256_load_ps(last_pass::kLastPassTwiddles.values[stage][1])};
}

// The loads of one set of the last pass and its stages with half spans 4
// and 2, leaving v as the last stage takes it (see last_pass_sets.hpp).
// The set's blocks lie `stride` elements apart from `input` on.
TONEPROBE_AVX2 inline void run_set_first_stages(const ComplexFloat* input, std::uint32_t stride, Split8 (&v)[8]) {
    TONEPROBE_UNROLL(8)
    for (std::uint32_t g = 0; g < 8; ++g) {
        v[g] = load_block<false>(input + stride * last_pass::kReverse3[g]);
    }
    TONEPROBE_UNROLL(8)
    for (std::uint32_t x = 0; x < 8; x += 2) {
        Split8 low{_mm256_unpacklo_ps(v[x].re, v[x + 1].re), _mm256_unpacklo_ps(v[x].im, v[x + 1].im)};
        Split8 high{_mm256_unpackhi_ps(v[x].re, v[x + 1].re), _mm256_unpackhi_ps(v[x].im, v[x + 1].im)};
        butterfly8(low, high, load_last_pass_twiddles(0));
        v[x] = low;
        v[x + 1] = high;
    }
    TONEPROBE_UNROLL(8)
    for (const std::uint32_t x : last_pass::kHalvesFirsts) {
        Split8 low{_mm256_permute2f128_ps(v[x].re, v[x + 2].re, 0x20),
                   _mm256_permute2f128_ps(v[x].im, v[x + 2].im, 0x20)};
        Split8 high{_mm256_permute2f128_ps(v[x].re, v[x + 2].re, 0x31),
                    _mm256_permute2f128_ps(v[x].im, v[x + 2].im, 0x31)};
        butterfly8(low, high, load_last_pass_twiddles(1));
        v[x] = low;
        v[x + 2] = high;
    }
}

// The third round's exchange between registers x and x + 4 (x < 4): the
// top and the bottom of the last stage's butterflies for output blocks x
// and x + 4, whose lane L holds element kLaneElement[L] of its block.
TONEPROBE_AVX2 inline void exchange_for_last_stage(const Split8 (&v)[8], std::uint32_t x, Split8& low, Split8& high) {
    const Split8 a = v[x];
    const Split8 b = v[x + 4];
    low = Split8{_mm256_shuffle_ps(a.re, b.re, _MM_SHUFFLE(1, 0, 1, 0)),
                 _mm256_shuffle_ps(a.im, b.im, _MM_SHUFFLE(1, 0, 1, 0))};
    high = Split8{_mm256_shuffle_ps(a.re, b.re, _MM_SHUFFLE(3, 2, 3, 2)),
                  _mm256_shuffle_ps(a.im, b.im, _MM_SHUFFLE(3, 2, 3, 2))};
}

}  // namespace toneprobe::transform::avx2
