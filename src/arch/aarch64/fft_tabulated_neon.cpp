// Tabulated transform with AArch64 Advanced SIMD, four butterflies per
// instruction.  Unlike 32-bit NEON, AArch64's vector unit keeps subnormals
// and rounds each operation as the scalar unit does, so every lane does the
// scalar butterfly's operations exactly (no fused multiply-add: each product
// is rounded before the sum).
//
// Structured loads and stores split four interleaved complex values into a
// register of real parts and one of imaginary parts, and interleave them
// again, for free.
//
// Sizes below 4096 points: stages whose butterflies are 16 or more apart
// run two at a time (one alone first when their count is odd); the last
// pass runs the stages with half spans 8, 4, 2 and 1 on each group of 16
// elements in registers, transposing the group between the second and the
// third.  The bins end in bit-reversed order, as with the portable kernel;
// the permutation to natural order moves blocks of 4 x 4 elements at a
// time.
//
// 4096 points, the frame size, run passes of their own and end in natural
// order: three passes of three stages (half spans 2048 to 512, 256 to 64,
// 32 to 8) on eight registers of four consecutive elements each, and a
// last pass of the stages with half spans 4, 2 and 1 on sets of 32
// elements (split4_neon.hpp) that loads each set transposed, so that its
// stages pair whole registers with the same twiddle in every lane and each
// register ends holding four consecutive bins, and stores those where the
// bit reversal puts them.  The second pass leaves its blocks of four split
// (real parts, then imaginary parts), which the third pass reads with
// plain loads and the last one with its transposing ones.  The eight
// registers of a set go to eight places 512 bins apart, which two other
// sets were read from: sets s and s + 64 together fill the places of sets
// rev6 s and rev6 s + 64 (s < 64, rev6 reversing six bits), so the pass
// takes these four sets together, the first two through a buffer of 64
// elements on the stack.
#include <arm_neon.h>

#include <cstdint>

#include "codegen.hpp"
#include "split4_neon.hpp"
#include "transform/bit_reversal.hpp"
#include "transform/fft_kernels.hpp"
#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform {
namespace {

using neon::butterfly4;
using neon::load4;
using neon::Split4;
using neon::store4;

// The same complex value in all four lanes.
inline Split4 broadcast(ComplexFloat u) { return Split4{vdupq_n_f32(u.re), vdupq_n_f32(u.im)}; }

// The stage with half span `half` alone (half >= 4).
void run_stage(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const ComplexFloat* twiddles = kStageTwiddles.stage(half);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < half; j += 4) {
            Split4 a = load4(group + j);
            Split4 b = load4(group + j + half);
            butterfly4(a, b, load4(twiddles + j));
            store4(group + j, a);
            store4(group + j + half, b);
        }
    }
}

// The stages with half spans `half` and half / 2 (half >= 8) together, on
// the elements j, j + q, j + half, j + half + q of each group (q = half / 2).
void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    const ComplexFloat* first = kStageTwiddles.stage(half);
    const ComplexFloat* second = kStageTwiddles.stage(q);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < q; j += 4) {
            Split4 a = load4(group + j);
            Split4 b = load4(group + j + q);
            Split4 c = load4(group + j + half);
            Split4 d = load4(group + j + half + q);
            butterfly4(a, c, load4(first + j));
            butterfly4(b, d, load4(first + j + q));
            const Split4 u = load4(second + j);
            butterfly4(a, b, u);
            butterfly4(c, d, u);
            store4(group + j, a);
            store4(group + j + q, b);
            store4(group + j + half, c);
            store4(group + j + half + q, d);
        }
    }
}

inline float32x4_t low_halves(float32x4_t a, float32x4_t b) {
    return vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
}

inline float32x4_t high_halves(float32x4_t a, float32x4_t b) {
    return vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(a), vreinterpretq_f64_f32(b)));
}

// Rows r0 ... r3 (lane l of row r: element 4 r + l) become columns (lane
// l of column c: element 4 l + c).
inline void transpose(float32x4_t& r0, float32x4_t& r1, float32x4_t& r2, float32x4_t& r3) {
    const float32x4_t t0 = vtrn1q_f32(r0, r1);  // e0 e4 e2 e6
    const float32x4_t t1 = vtrn2q_f32(r0, r1);  // e1 e5 e3 e7
    const float32x4_t t2 = vtrn1q_f32(r2, r3);  // e8 e12 e10 e14
    const float32x4_t t3 = vtrn2q_f32(r2, r3);  // e9 e13 e11 e15
    r0 = low_halves(t0, t2);                    // e0 e4 e8 e12
    r1 = low_halves(t1, t3);                    // e1 e5 e9 e13
    r2 = high_halves(t0, t2);                   // e2 e6 e10 e14
    r3 = high_halves(t1, t3);                   // e3 e7 e11 e15
}

// Stores columns c0 ... c3 (lane l of column c: element 4 l + c) of a
// group of 16 as elements 0 ... 15: interleaving the real and imaginary
// parts makes 64-bit complex values, and a four-way structured store of
// those puts column 0's, 1's, 2's and 3's values of each row side by side.
inline void store_columns(ComplexFloat* group, const Split4 (&c)[4]) {
    float64x2x4_t low;
    float64x2x4_t high;
    for (std::uint32_t column = 0; column < 4; ++column) {
        low.val[column] = vreinterpretq_f64_f32(vzip1q_f32(c[column].re, c[column].im));
        high.val[column] = vreinterpretq_f64_f32(vzip2q_f32(c[column].re, c[column].im));
    }
    vst4q_f64(reinterpret_cast<double*>(group), low);
    vst4q_f64(reinterpret_cast<double*>(group + 8), high);
}

// The stages with half spans 8, 4, 2 and 1 on each group of 16 elements:
// rows of four for the first two, columns for the last two.
void run_last_four_stages(ComplexFloat* data, std::uint32_t size) {
    const Split4 u8Low = load4(kStageTwiddles.stage(8));
    const Split4 u8High = load4(kStageTwiddles.stage(8) + 4);
    const Split4 u4 = load4(kStageTwiddles.stage(4));
    const Split4 u2Even = broadcast(kStageTwiddles.stage(2)[0]);
    const Split4 u2Odd = broadcast(kStageTwiddles.stage(2)[1]);
    const Split4 u1 = broadcast(kStageTwiddles.stage(1)[0]);
    for (std::uint32_t base = 0; base < size; base += 16) {
        ComplexFloat* group = data + base;
        Split4 v[4] = {load4(group), load4(group + 4), load4(group + 8), load4(group + 12)};
        butterfly4(v[0], v[2], u8Low);
        butterfly4(v[1], v[3], u8High);
        butterfly4(v[0], v[1], u4);
        butterfly4(v[2], v[3], u4);
        transpose(v[0].re, v[1].re, v[2].re, v[3].re);
        transpose(v[0].im, v[1].im, v[2].im, v[3].im);
        // Column c holds the elements 4 l + c: c and c + 2 are 2 apart.
        butterfly4(v[0], v[2], u2Even);
        butterfly4(v[1], v[3], u2Odd);
        butterfly4(v[0], v[1], u1);
        butterfly4(v[2], v[3], u1);
        store_columns(group, v);
    }
}

// Four rows of four complex values, each row as two registers of two.
struct Block {
    float64x2_t low[4];
    float64x2_t high[4];
};

// The moves of bit_reverse_permute_blocks.  Row i of the Block holds row
// rev2 i.
struct BlockMoves {
    static constexpr bool kPlacesFirst = true;

    static Block load(const ComplexFloat* first, std::uint32_t rowStride) {
        Block block;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const double* row = reinterpret_cast<const double*>(first + rowStride * neon::kReverse2[i]);
            block.low[i] = vld1q_f64(row);
            block.high[i] = vld1q_f64(row + 2);
        }
        return block;
    }

    // Row r of the destination holds element rev2 r of each loaded row: the
    // low pair's first elements for r = 0, the high pair's for r = 1, the
    // low pair's second ones for r = 2, the high pair's for r = 3.
    static void store_transposed(ComplexFloat* first, std::uint32_t rowStride, const Block& block) {
        const auto store = [first, rowStride](std::uint32_t r, float64x2_t low, float64x2_t high) {
            double* row = reinterpret_cast<double*>(first + rowStride * r);
            vst1q_f64(row, low);
            vst1q_f64(row + 2, high);
        };
        store(0, vtrn1q_f64(block.low[0], block.low[1]), vtrn1q_f64(block.low[2], block.low[3]));
        store(1, vtrn1q_f64(block.high[0], block.high[1]), vtrn1q_f64(block.high[2], block.high[3]));
        store(2, vtrn2q_f64(block.low[0], block.low[1]), vtrn2q_f64(block.low[2], block.low[3]));
        store(3, vtrn2q_f64(block.high[0], block.high[1]), vtrn2q_f64(block.high[2], block.high[3]));
    }
};

// Set s of the 4096-point last pass, all three stages done, register r
// stored at output + stride rev3 r.
void run_last_pass_set(const ComplexFloat* data, std::uint32_t s, ComplexFloat* output, std::uint32_t stride) {
    const float* quarters[4];
    neon::set_quarters(data, s, quarters);
    Split4 v[8];
    neon::load_set(quarters, v);
    const float32x4_t zero = vdupq_n_f32(0.0f);
    neon::run_set_first_stages(v, zero);
    TONEPROBE_UNROLL(8)
    for (std::uint32_t r = 0; r < 8; r += 2) {
        neon::butterfly4_by_one(v[r], v[r + 1], zero);
    }
    TONEPROBE_UNROLL(8)
    for (std::uint32_t r = 0; r < 8; ++r) {
        store4(output + stride * neon::kReverse3[r], v[r]);
    }
}

// The last pass of 4096 points into natural order.  Register r of set s
// (s = g or g + 64, g < 64) holds bins 512 rev3 r + 8 rev6 g + 4 (s / 64)
// ... + 3: the eight places 512 apart from 8 rev6 g on, in which sets
// rev6 g and rev6 g + 64 lay.
void run_last_pass_in_natural_order(ComplexFloat* data) {
    alignas(16) ComplexFloat held[64];
    for (std::uint32_t g = 0; g < 64; ++g) {
        const std::uint32_t partner = kBitReversal.reversed[g] >> 6;
        if (partner < g) {
            continue;
        }
        run_last_pass_set(data, g, held, 8);
        run_last_pass_set(data, g + 64, held + 4, 8);
        if (partner != g) {
            run_last_pass_set(data, partner, data + 8 * g, 512);
            run_last_pass_set(data, partner + 64, data + 8 * g + 4, 512);
        }
        TONEPROBE_UNROLL(8)
        for (std::uint32_t m = 0; m < 8; ++m) {
            vst1q_f32_x4(&data[512 * m + 8 * partner].re, vld1q_f32_x4(&held[8 * m].re));
        }
    }
}

}  // namespace

void fft_neon_4096_after_first_pass(ComplexFloat* data) {
    neon::run_stage_triple<64, true, false>(data);
    neon::run_stage_triple<8, false, false>(data);
    run_last_pass_in_natural_order(data);
}

void fft_neon_4096(ComplexFloat* data) {
    neon::run_stage_triple<512, true, true>(data);
    fft_neon_4096_after_first_pass(data);
}

// Needs 4 <= log2Size <= 12.
void bit_reverse_permute_neon(ComplexFloat* data, std::uint32_t log2Size) {
    bit_reverse_permute_blocks<BlockMoves>(data, log2Size);
}

// Needs log2Size >= 4.
void fft_stages_neon(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    std::uint32_t stagesLeft = log2Size - 4;
    std::uint32_t half = size / 2;
    if (stagesLeft % 2 == 1) {
        run_stage(data, size, half);
        half /= 2;
        --stagesLeft;
    }
    for (; stagesLeft >= 2; stagesLeft -= 2, half /= 4) {
        run_stage_pair(data, size, half);
    }
    run_last_four_stages(data, size);
}

}  // namespace toneprobe::transform
