// The pieces of the AArch64 4096-point transform that the frame kernels
// share with it (see fft_tabulated_neon.cpp for the passes): four complex
// values split into a register of real parts and one of imaginary parts,
// their butterflies, the passes of three stages, and the loads and first
// two stages of a set of the last pass.  Every lane does the scalar
// butterfly's operations, each rounded on its own (no fused multiply-add:
// plain multiplies and additions only).
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "codegen.hpp"
#include "toneprobe.h"
#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform::neon {

// Four complex values, split.
struct Split4 {
    float32x4_t re;
    float32x4_t im;
};

inline Split4 load4(const ComplexFloat* p) {
    const float32x4x2_t v = vld2q_f32(&p->re);
    return Split4{v.val[0], v.val[1]};
}

inline void store4(ComplexFloat* p, Split4 v) { vst2q_f32(&p->re, (float32x4x2_t{{v.re, v.im}})); }

// From its second pass to its last the 4096-point transform keeps each
// block of four elements split in memory: its four real parts, then its
// four imaginary parts.  Plain loads and stores move such blocks.
inline Split4 load_split(const ComplexFloat* block) {
    const float* parts = &block->re;
    return Split4{vld1q_f32(parts), vld1q_f32(parts + 4)};
}

inline void store_split(ComplexFloat* block, Split4 v) {
    float* parts = &block->re;
    vst1q_f32(parts, v.re);
    vst1q_f32(parts + 4, v.im);
}

// Four butterflies: t = top - bottom, top = top + bottom, bottom = u t.
inline void butterfly4(Split4& top, Split4& bottom, Split4 u) {
    const float32x4_t tRe = vsubq_f32(top.re, bottom.re);
    const float32x4_t tIm = vsubq_f32(top.im, bottom.im);
    top.re = vaddq_f32(top.re, bottom.re);
    top.im = vaddq_f32(top.im, bottom.im);
    bottom.re = vsubq_f32(vmulq_f32(u.re, tRe), vmulq_f32(u.im, tIm));
    bottom.im = vaddq_f32(vmulq_f32(u.re, tIm), vmulq_f32(u.im, tRe));
}

// Four butterflies with u = (re lane `lane` of `re`, the same lane of `im`).
template <int lane>
inline void butterfly4_by_lane(Split4& top, Split4& bottom, float32x4_t re, float32x4_t im) {
    const float32x4_t tRe = vsubq_f32(top.re, bottom.re);
    const float32x4_t tIm = vsubq_f32(top.im, bottom.im);
    top.re = vaddq_f32(top.re, bottom.re);
    top.im = vaddq_f32(top.im, bottom.im);
    bottom.re = vsubq_f32(vmulq_laneq_f32(tRe, re, lane), vmulq_laneq_f32(tIm, im, lane));
    bottom.im = vaddq_f32(vmulq_laneq_f32(tIm, re, lane), vmulq_laneq_f32(tRe, im, lane));
}

// Four butterflies with u = (1, 0): 1 t is t exactly, so only the products
// by 0 (which keep signed zeros and make NaN from infinities) remain.
inline void butterfly4_by_one(Split4& top, Split4& bottom, float32x4_t zero) {
    const float32x4_t tRe = vsubq_f32(top.re, bottom.re);
    const float32x4_t tIm = vsubq_f32(top.im, bottom.im);
    top.re = vaddq_f32(top.re, bottom.re);
    top.im = vaddq_f32(top.im, bottom.im);
    bottom.re = vsubq_f32(tRe, vmulq_f32(zero, tIm));
    bottom.im = vaddq_f32(tIm, vmulq_f32(zero, tRe));
}

// A pass of three stages (half spans 4q, 2q and q) on the eight elements
// j + k q (k = 0 ... 7) of each group of 8q, four j at a time, uses seven
// twiddle vectors per four j: the first stage's for j + k q (k = 0 ... 3),
// the second's for j and j + q, the third's for j, each split into its
// four real parts and then its four imaginary parts, so that wide loads
// fetch them.
struct TripleTwiddles {
    float first[4][2][4];
    float second[2][2][4];
    float third[2][4];
};

// The passes run with q = 512, 64 and 8, one entry per four j each.
struct TripleTwiddleTable {
    TripleTwiddles values[128 + 16 + 2];

    static constexpr std::uint32_t start(std::uint32_t q) { return q == 512 ? 0 : q == 64 ? 128 : 144; }
    constexpr const TripleTwiddles* pass(std::uint32_t q) const { return values + start(q); }
};

constexpr TripleTwiddleTable make_triple_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    TripleTwiddleTable table{};
    for (std::uint32_t q = 512; q >= 8; q /= 8) {
        for (std::uint32_t j = 0; j < q; j += 4) {
            TripleTwiddles& entry = table.values[TripleTwiddleTable::start(q) + j / 4];
            for (std::uint32_t lane = 0; lane < 4; ++lane) {
                for (std::uint32_t k = 0; k < 4; ++k) {
                    const ComplexFloat u = twiddles.stage(4 * q)[j + lane + k * q];
                    entry.first[k][0][lane] = u.re;
                    entry.first[k][1][lane] = u.im;
                }
                for (std::uint32_t k = 0; k < 2; ++k) {
                    const ComplexFloat u = twiddles.stage(2 * q)[j + lane + k * q];
                    entry.second[k][0][lane] = u.re;
                    entry.second[k][1][lane] = u.im;
                }
                const ComplexFloat u = twiddles.stage(q)[j + lane];
                entry.third[0][lane] = u.re;
                entry.third[1][lane] = u.im;
            }
        }
    }
    return table;
}

inline constexpr TripleTwiddleTable kTripleTwiddles = make_triple_twiddle_table();

inline Split4 split_twiddles(const float (&parts)[2][4]) { return Split4{vld1q_f32(parts[0]), vld1q_f32(parts[1])}; }

// The twiddles of the second and third stages of a pass of three.
struct LaterTwiddles {
    Split4 second0;
    Split4 second1;
    Split4 third;
};

inline LaterTwiddles later_twiddles(const TripleTwiddles& u) {
    return LaterTwiddles{split_twiddles(u.second[0]), split_twiddles(u.second[1]), split_twiddles(u.third)};
}

// The second and third stages of a pass of three on e (k against k + 2,
// then k + 1), the first one done.
inline void run_second_and_third_stages(Split4 (&e)[8], const LaterTwiddles& u) {
    butterfly4(e[0], e[2], u.second0);
    butterfly4(e[1], e[3], u.second1);
    butterfly4(e[4], e[6], u.second0);
    butterfly4(e[5], e[7], u.second1);
    TONEPROBE_UNROLL(8)
    for (std::uint32_t k = 0; k < 8; k += 2) {
        butterfly4(e[k], e[k + 1], u.third);
    }
}

// The stages with half spans 4q, 2q and q on 4096 points, leaving the
// blocks split or interleaved.  Each j runs through all groups, so that
// the later stages' twiddles are loaded once per j.
template <std::uint32_t q, bool interleavedInput, bool interleavedOutput>
void run_stage_triple(ComplexFloat* data) {
    const TripleTwiddles* twiddles = kTripleTwiddles.pass(q);
    for (std::uint32_t j = 0; j < q; j += 4) {
        const TripleTwiddles& u = twiddles[j / 4];
        const LaterTwiddles later = later_twiddles(u);
        for (std::uint32_t base = 0; base < kTabulatedSize; base += 8 * q) {
            ComplexFloat* at = data + base + j;
            Split4 e[8];
            TONEPROBE_UNROLL(8)
            for (std::uint32_t k = 0; k < 8; ++k) {
                e[k] = interleavedInput ? load4(at + k * q) : load_split(at + k * q);
            }
            TONEPROBE_UNROLL(8)
            for (std::uint32_t k = 0; k < 4; ++k) {
                butterfly4(e[k], e[k + 4], split_twiddles(u.first[k]));
            }
            run_second_and_third_stages(e, later);
            TONEPROBE_UNROLL(8)
            for (std::uint32_t k = 0; k < 8; ++k) {
                if constexpr (interleavedOutput) {
                    store4(at + k * q, e[k]);
                } else {
                    store_split(at + k * q, e[k]);
                }
            }
        }
    }
}

// The last pass sees the index of one of the 4096 elements as (a, s, r):
// its top two bits, its middle seven and its low three.  A set is the 32
// elements of one s: eight registers, register r holding element r of each
// quarter a, lane L quarter rev2 L, so that the bins of a register lie in
// lane order.  Bit reversal sends (a, s, r) to bin (rev3 r, rev7 s, rev2 a):
// register r of set s holds bins 512 rev3 r + 4 rev7 s + L.
inline constexpr std::uint32_t kReverse2[4] = {0, 2, 1, 3};
inline constexpr std::uint32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The twiddles of the last pass, one register holding (u4[1], u4[2], u4[3],
// u2[1]) real parts, one the imaginary parts: the stage with half span 4
// pairs register r with r + 4 and uses u4[r], the one with 2 pairs r with
// r + 2 and uses u2[r mod 2], the one with 1 pairs r with r + 1 and uses
// (1, 0), as do u4[0] and u2[0].
struct LastPassTwiddles {
    float re[4];
    float im[4];
};

constexpr LastPassTwiddles make_last_pass_twiddles() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    const ComplexFloat u[4] = {twiddles.stage(4)[1], twiddles.stage(4)[2], twiddles.stage(4)[3], twiddles.stage(2)[1]};
    LastPassTwiddles table{};
    for (std::uint32_t i = 0; i < 4; ++i) {
        table.re[i] = u[i].re;
        table.im[i] = u[i].im;
    }
    return table;
}

inline constexpr LastPassTwiddles kLastPassTwiddles = make_last_pass_twiddles();

// Where the quarters of set s start: quarter rev2 L in place L.
inline void set_quarters(const ComplexFloat* data, std::uint32_t s, const float* (&quarters)[4]) {
    TONEPROBE_UNROLL(8)
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
        quarters[lane] = &data[1024 * kReverse2[lane] + 8 * s].re;
    }
}

// The four parts that follow quarters[L] (L = 0 ... 3), transposed:
// register c, lane L holds part c after quarters[L].  A structured load to
// all lanes, then to one lane each, takes the four parts apart into the
// four registers.  Each pointer moves on past its parts.
inline float32x4x4_t load_transposed(const float* (&quarters)[4]) {
    float32x4x4_t parts = vld4q_dup_f32(quarters[0]);
    parts = vld4q_lane_f32(quarters[1], parts, 1);
    parts = vld4q_lane_f32(quarters[2], parts, 2);
    parts = vld4q_lane_f32(quarters[3], parts, 3);
    TONEPROBE_UNROLL(8)
    for (std::uint32_t lane = 0; lane < 4; ++lane) {
        quarters[lane] += 4;
    }
    return parts;
}

// Loads the set whose quarters start at `quarters` into v (register r, lane
// L: element r of quarter rev2 L), each block split (re, then im); the
// pointers move on to the next set.
inline void load_set(const float* (&quarters)[4], Split4 (&v)[8]) {
    TONEPROBE_UNROLL(8)
    for (std::uint32_t b = 0; b < 8; b += 4) {
        const float32x4x4_t re = load_transposed(quarters);
        const float32x4x4_t im = load_transposed(quarters);
        TONEPROBE_UNROLL(8)
        for (std::uint32_t c = 0; c < 4; ++c) {
            v[b + c] = Split4{re.val[c], im.val[c]};
        }
    }
}

// The last pass's stages with half spans 4 and 2 on a set.
inline void run_set_first_stages(Split4 (&v)[8], float32x4_t zero) {
    const float32x4_t re = vld1q_f32(kLastPassTwiddles.re);
    const float32x4_t im = vld1q_f32(kLastPassTwiddles.im);
    butterfly4_by_one(v[0], v[4], zero);
    butterfly4_by_lane<0>(v[1], v[5], re, im);
    butterfly4_by_lane<1>(v[2], v[6], re, im);
    butterfly4_by_lane<2>(v[3], v[7], re, im);
    butterfly4_by_one(v[0], v[2], zero);
    butterfly4_by_lane<3>(v[1], v[3], re, im);
    butterfly4_by_one(v[4], v[6], zero);
    butterfly4_by_lane<3>(v[5], v[7], re, im);
}

}  // namespace toneprobe::transform::neon
