// The pieces of the AVX-512 transform that the frame pipeline's fused
// kernel shares with it (see fft_tabulated_avx512.cpp for the layouts).
//
// Between its first pass and its last block pass the AVX-512 transform keeps
// the data split in blocks of sixteen complex values (128 bytes): the
// sixteen real parts, then the sixteen imaginary parts, so that one
// instruction does one operation of sixteen butterflies.  Within each half
// of a register the elements lie in the AVX2 transform's lane order
// (kLaneElement), the order the last pass's lane exchanges start from.
// Every function here is compiled for AVX-512F through function attributes
// and does the scalar butterfly's operations, each rounded on its own (no
// fused multiply-add).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "codegen.hpp"
#include "last_pass_sets.hpp"
#include "split_twiddles.hpp"
#include "toneprobe.h"
#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform::avx512 {

// Sixteen complex values, split.
struct Split16 {
    __m512 re;
    __m512 im;
};

// Lane operations in their zero-masking forms with every lane kept, which
// are the plain instructions: GCC 12 warns about the undefined mask source
// of the plain intrinsics.
inline constexpr __mmask16 kAllLanes = 0xFFFF;

// Four 128-bit quarters of a and b: a[q0], a[q1], b[q2], b[q3].
template <int quarters>
TONEPROBE_AVX512 inline __m512 shuffle_quarters(__m512 a, __m512 b) {
    return _mm512_maskz_shuffle_f32x4(kAllLanes, a, b, quarters);
}

template <int lanes>
TONEPROBE_AVX512 inline __m512 shuffle_within_quarters(__m512 a, __m512 b) {
    return _mm512_maskz_shuffle_ps(kAllLanes, a, b, lanes);
}

TONEPROBE_AVX512 inline __m512 unpack_low(__m512 a, __m512 b) { return _mm512_maskz_unpacklo_ps(kAllLanes, a, b); }
TONEPROBE_AVX512 inline __m512 unpack_high(__m512 a, __m512 b) { return _mm512_maskz_unpackhi_ps(kAllLanes, a, b); }

TONEPROBE_AVX512 inline __m512 permute_lanes(__m512i indices, __m512 v) {
    return _mm512_maskz_permutexvar_ps(kAllLanes, indices, v);
}

TONEPROBE_AVX512 inline __m512i permute_lanes(__m512i indices, __m512i v) {
    return _mm512_maskz_permutexvar_epi32(kAllLanes, indices, v);
}

// The lower or upper eight lanes.
TONEPROBE_AVX512 inline __m256i lower_eight(__m512i v) { return _mm512_maskz_extracti64x4_epi64(0xFF, v, 0); }
TONEPROBE_AVX512 inline __m256i upper_eight(__m512i v) { return _mm512_maskz_extracti64x4_epi64(0xFF, v, 1); }

// The twiddles of the stages with half spans 16 ... 2048 in split blocks of
// sixteen.
inline constexpr SplitTwiddleTable<16> kSplit16Twiddles = make_split_twiddle_table<16>();

// Lane indices for the permutes: lane L of a split register takes float
// 2 split_lane_element(L) (its real part) or the one after it of two
// interleaved registers, or element split_lane_element(L) of a register in
// element order.
struct LaneIndexTable {
    alignas(64) std::int32_t realParts[16];
    alignas(64) std::int32_t imaginaryParts[16];
    alignas(64) std::int32_t elements[16];
};

constexpr LaneIndexTable make_lane_index_table() {
    LaneIndexTable table{};
    for (std::uint32_t lane = 0; lane < 16; ++lane) {
        table.realParts[lane] = static_cast<std::int32_t>(2 * split_lane_element(lane));
        table.imaginaryParts[lane] = static_cast<std::int32_t>(2 * split_lane_element(lane) + 1);
        table.elements[lane] = static_cast<std::int32_t>(split_lane_element(lane));
    }
    return table;
}

inline constexpr LaneIndexTable kLaneIndices = make_lane_index_table();

TONEPROBE_AVX512 inline __m512i load_indices(const std::int32_t* indices) { return _mm512_load_si512(indices); }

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
    const __m512 low = _mm512_loadu_ps(&block->re);     // c0 ... c7
    const __m512 high = _mm512_loadu_ps(&block[8].re);  // c8 ... c15
    return Split16{_mm512_permutex2var_ps(low, load_indices(kLaneIndices.realParts), high),
                   _mm512_permutex2var_ps(low, load_indices(kLaneIndices.imaginaryParts), high)};
}

// Sixteen values in element order (real parts, say) in lane order.
TONEPROBE_AVX512 inline __m512 to_lane_order(__m512 v) { return permute_lanes(load_indices(kLaneIndices.elements), v); }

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

// How the last block pass leaves the blocks of eight (bin sets, see
// fft_tabulated_avx512.cpp) for the last pass.
enum class EightsLayout {
    avx2Blocks,  // each block split, for the AVX2 last pass
    setPairs     // two sets' blocks split side by side, for the AVX-512 last pass
};

// The stages with half spans 32, 16 and 8 (`withHalf32`) or 16 and 8 on
// each group of 64 or 32 elements, from interleaved or split data.  Set
// pairs need at least 1024 points.
TONEPROBE_AVX512 void run_split16_last_block_stages(ComplexFloat* data, std::uint32_t size, bool interleavedInput,
                                                    bool withHalf32, EightsLayout layout);

// The last pass sees sets of 64 elements as the AVX2 one does (last_pass_sets.hpp),
// but runs two sets at once, one in each half of a register: set s (even)
// and set s ^ set_pair_mask, whose destinations rev s and rev s ^ mask are
// again such a pair (its even set either one).  Between the last block pass and the last pass block a
// of the pair is stored as two blocks of sixteen floats: its real parts (set
// s's, then its partner's) in set s's place for block a, its imaginary
// parts in the partner's.
constexpr std::uint32_t set_pair_mask(std::uint32_t sets) { return 1u | (sets / 2); }

// The stages with half spans 4, 2 and 1 on set pairs as the last block pass
// leaves them, and the bit reversal, in place: the transform in natural
// order.  Needs log2Size >= 10.
TONEPROBE_AVX512 void run_last_pass_on_set_pairs(ComplexFloat* data, std::uint32_t log2Size);

// The AVX2 last pass's twiddles, each stage's eight lanes for both halves.
struct PairTwiddleTable {
    alignas(64) float values[3][2][16];  // stage, real or imaginary part, lane
};

constexpr PairTwiddleTable make_pair_twiddle_table() {
    PairTwiddleTable table{};
    for (std::uint32_t stage = 0; stage < 3; ++stage) {
        for (std::uint32_t part = 0; part < 2; ++part) {
            for (std::uint32_t lane = 0; lane < 16; ++lane) {
                table.values[stage][part][lane] = last_pass::kLastPassTwiddles.values[stage][part][lane % 8];
            }
        }
    }
    return table;
}

inline constexpr PairTwiddleTable kPairTwiddles = make_pair_twiddle_table();

TONEPROBE_AVX512 inline Split16 load_pair_twiddles(std::uint32_t stage) {
    return Split16{_mm512_load_ps(kPairTwiddles.values[stage][0]), _mm512_load_ps(kPairTwiddles.values[stage][1])};
}

// A pair's first two rounds and the stages with half spans 4 and 2, as the
// AVX2 last pass does them on one set.  Its real parts lie at `realParts`,
// its imaginary parts at `imaginaryParts`, blocks `stride` elements apart.
// The first round works within quarters, so each half stays one set's; the
// second exchanges quarters, and leaves set s in quarters 0 and 2 and its
// partner in quarters 1 and 3 (for the twiddles of the second and third
// stages only a lane's place within its quarter counts).
TONEPROBE_AVX512 inline void run_pair_first_stages(const ComplexFloat* realParts, const ComplexFloat* imaginaryParts,
                                                   std::uint32_t stride, Split16 (&v)[8]) {
    TONEPROBE_UNROLL(8)
    for (std::uint32_t g = 0; g < 8; ++g) {
        const std::uint32_t block = stride * last_pass::kReverse3[g];
        v[g] = Split16{_mm512_loadu_ps(&realParts[block].re), _mm512_loadu_ps(&imaginaryParts[block].re)};
    }
    TONEPROBE_UNROLL(8)
    for (std::uint32_t x = 0; x < 8; x += 2) {
        Split16 low{unpack_low(v[x].re, v[x + 1].re), unpack_low(v[x].im, v[x + 1].im)};
        Split16 high{unpack_high(v[x].re, v[x + 1].re), unpack_high(v[x].im, v[x + 1].im)};
        butterfly16(low, high, load_pair_twiddles(0));
        v[x] = low;
        v[x + 1] = high;
    }
    constexpr int kEvenQuarters = 0x88;  // a0 a2 b0 b2
    constexpr int kOddQuarters = 0xDD;   // a1 a3 b1 b3
    TONEPROBE_UNROLL(8)
    for (const std::uint32_t x : last_pass::kHalvesFirsts) {
        Split16 low{shuffle_quarters<kEvenQuarters>(v[x].re, v[x + 2].re),
                    shuffle_quarters<kEvenQuarters>(v[x].im, v[x + 2].im)};
        Split16 high{shuffle_quarters<kOddQuarters>(v[x].re, v[x + 2].re),
                     shuffle_quarters<kOddQuarters>(v[x].im, v[x + 2].im)};
        butterfly16(low, high, load_pair_twiddles(1));
        v[x] = low;
        v[x + 2] = high;
    }
}

// The third round, for the stage with half span 1: the pair of registers
// bound for destination blocks x (top) and x + 4 (bottom), x < 4.
TONEPROBE_AVX512 inline void exchange_pair_for_last_stage(const Split16 (&v)[8], std::uint32_t x, Split16& low,
                                                          Split16& high) {
    const Split16 a = v[x];
    const Split16 b = v[x + 4];
    low = Split16{shuffle_within_quarters<_MM_SHUFFLE(1, 0, 1, 0)>(a.re, b.re),
                  shuffle_within_quarters<_MM_SHUFFLE(1, 0, 1, 0)>(a.im, b.im)};
    high = Split16{shuffle_within_quarters<_MM_SHUFFLE(3, 2, 3, 2)>(a.re, b.re),
                   shuffle_within_quarters<_MM_SHUFFLE(3, 2, 3, 2)>(a.im, b.im)};
}

}  // namespace toneprobe::transform::avx512
