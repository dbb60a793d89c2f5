// The pieces of the AVX2 transform's last pass, shared with the frame
// pipeline's fused kernels (see fft_tabulated_avx2.cpp for the layout).
// Compiled for AVX2 through function attributes; each operation is the
// scalar butterfly's, rounded on its own (no fused multiply-add).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "stage_twiddles.hpp"
#include "toneprobe.h"

#define TONEPROBE_AVX2 __attribute__((target("avx2")))
// Arrays of registers stay registers only when the loops over them are
// unrolled, which GCC does not do on its own at -O2.
#define TONEPROBE_UNROLLED _Pragma("GCC unroll 8")

namespace toneprobe::transform::avx2 {

// Lane L of a split register holds element kLaneElement[L] of its block: the
// order in which splitting two interleaved registers leaves them.
inline constexpr std::uint32_t kLaneElement[8] = {0, 1, 4, 5, 2, 3, 6, 7};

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

// Eight butterflies: t = top - bottom, top = top + bottom, bottom = u t.
TONEPROBE_AVX2 inline void butterfly8(Split8& top, Split8& bottom, Split8 u) {
    const __m256 tRe = _mm256_sub_ps(top.re, bottom.re);
    const __m256 tIm = _mm256_sub_ps(top.im, bottom.im);
    top.re = _mm256_add_ps(top.re, bottom.re);
    top.im = _mm256_add_ps(top.im, bottom.im);
    bottom.re = _mm256_sub_ps(_mm256_mul_ps(u.re, tRe), _mm256_mul_ps(u.im, tIm));
    bottom.im = _mm256_add_ps(_mm256_mul_ps(u.re, tIm), _mm256_mul_ps(u.im, tRe));
}

// The last pass sees the index of an element of 2^m points as (a, s, r):
// its top three bits, its middle m - 6 bits and its low three bits.  Bit
// reversal maps (a, s, r) to (rev3 r, rev s, rev3 a), so the 64 elements of
// set s (eight blocks of eight, one block per a) land in the 64 places of
// set rev s.
//
// Eight registers of real parts and eight of imaginary parts hold a set,
// register g holding block a = rev3 g to begin with.  Three rounds each
// exchange one bit of the lane number with one bit of the register number
// (unpacking 32-bit lanes, exchanging 128-bit halves, unpacking 64-bit
// pairs), and each round brings the bit of r that the next stage works on
// into the register number, so that every stage pairs whole registers:
//
//   before anything      lane bits (r0, r2, r1)  register bits (a2, a1, a0)
//   after the 1st round  lane bits (a2, r0, r1)  register bits (r2, a1, a0)
//   after the 2nd round  lane bits (a2, r0, a1)  register bits (r2, r1, a0)
//   after the 3rd round  lane bits (a2, a0, a1)  register bits (r2, r1, r0)
//
// (bits listed from the lowest; the lane bits start as the split layout of
// kLaneElement leaves them).  Register g then holds element r = rev3 g of
// every block, bound for block g of the destination set, and its lanes are
// in the order that interleaving real and imaginary parts (unpacklo,
// unpackhi) turns into elements 0 ... 7 of that block.
inline constexpr std::uint32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The twiddles of the three stages in lane order after the round before
// each: the stage with half span 4 uses u[2 r1 + r0] (lane bits 2 and 1),
// the one with 2 u[r0] (lane bit 1), the one with 1 u[0].
struct LastPassTwiddleTable {
    alignas(32) float values[3][2][8];  // stage, real or imaginary part, lane
};

constexpr LastPassTwiddleTable make_last_pass_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    LastPassTwiddleTable table{};
    for (std::uint32_t lane = 0; lane < 8; ++lane) {
        const ComplexFloat u[3] = {twiddles.stage(4)[2 * (lane >> 2) + ((lane >> 1) & 1u)],
                                   twiddles.stage(2)[(lane >> 1) & 1u], twiddles.stage(1)[0]};
        for (std::uint32_t stage = 0; stage < 3; ++stage) {
            table.values[stage][0][lane] = u[stage].re;
            table.values[stage][1][lane] = u[stage].im;
        }
    }
    return table;
}

inline constexpr LastPassTwiddleTable kLastPassTwiddles = make_last_pass_twiddle_table();

TONEPROBE_AVX2 inline Split8 load_last_pass_twiddles(std::uint32_t stage) {
    return Split8{_mm256_load_ps(kLastPassTwiddles.values[stage][0]),
                  _mm256_load_ps(kLastPassTwiddles.values[stage][1])};
}

// The registers whose 128-bit halves the second round exchanges with those
// of register x + 2.
inline constexpr std::uint32_t kHalvesFirsts[4] = {0, 1, 4, 5};

// One set's first two rounds and the stages with half spans 4 and 2: the
// set's blocks lie `inputStride` elements apart from `input` on.
TONEPROBE_AVX2 inline void run_set_first_stages(const ComplexFloat* input, std::uint32_t inputStride, Split8 (&v)[8]) {
    TONEPROBE_UNROLLED
    for (std::uint32_t g = 0; g < 8; ++g) {
        v[g] = load_block<false>(input + inputStride * kReverse3[g]);
    }
    TONEPROBE_UNROLLED
    for (std::uint32_t x = 0; x < 8; x += 2) {
        Split8 low{_mm256_unpacklo_ps(v[x].re, v[x + 1].re), _mm256_unpacklo_ps(v[x].im, v[x + 1].im)};
        Split8 high{_mm256_unpackhi_ps(v[x].re, v[x + 1].re), _mm256_unpackhi_ps(v[x].im, v[x + 1].im)};
        butterfly8(low, high, load_last_pass_twiddles(0));
        v[x] = low;
        v[x + 1] = high;
    }
    TONEPROBE_UNROLLED
    for (const std::uint32_t x : kHalvesFirsts) {
        Split8 low{_mm256_permute2f128_ps(v[x].re, v[x + 2].re, 0x20),
                   _mm256_permute2f128_ps(v[x].im, v[x + 2].im, 0x20)};
        Split8 high{_mm256_permute2f128_ps(v[x].re, v[x + 2].re, 0x31),
                    _mm256_permute2f128_ps(v[x].im, v[x + 2].im, 0x31)};
        butterfly8(low, high, load_last_pass_twiddles(1));
        v[x] = low;
        v[x + 2] = high;
    }
}

// The third round, for the stage with half span 1: the pair of registers
// bound for destination blocks x (top) and x + 4 (bottom), x < 4.
TONEPROBE_AVX2 inline void exchange_for_last_stage(const Split8 (&v)[8], std::uint32_t x, Split8& low, Split8& high) {
    const Split8 a = v[x];
    const Split8 b = v[x + 4];
    low = Split8{_mm256_shuffle_ps(a.re, b.re, _MM_SHUFFLE(1, 0, 1, 0)),
                 _mm256_shuffle_ps(a.im, b.im, _MM_SHUFFLE(1, 0, 1, 0))};
    high = Split8{_mm256_shuffle_ps(a.re, b.re, _MM_SHUFFLE(3, 2, 3, 2)),
                  _mm256_shuffle_ps(a.im, b.im, _MM_SHUFFLE(3, 2, 3, 2))};
}

}  // namespace toneprobe::transform::avx2
