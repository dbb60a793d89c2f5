// The transform's passes with 32-bit Arm NEON, four butterflies per
// instruction, for the guarded transform (fft_tabulated_neon32.cpp) and the
// frame kernels (frame_kernels_neon32.cpp).  Each lane does the
// portable butterfly's operations (vmulq/vaddq/vsubq only, so no fused
// form even where the FPU has one); what NEON's flush-to-zero and default
// NaN could change, the guard (fpscr_guard_neon32.hpp) catches.  Each pass
// computes a block in registers, asks the guard, and either stores it or
// redoes the block's butterflies on the VFP unit from memory.
//
// Structured loads and stores split four interleaved complex values into a
// register of real parts and one of imaginary parts.  Stages whose
// butterflies are 16 or more apart run two at a time (one alone first when
// their count is odd); the last pass runs the stages with half spans 8, 4,
// 2 and 1 on each group of 16 elements, transposed between the second and
// the third.  The bins end in bit-reversed order, as with the portable
// kernel.
#pragma once

#include <arm_neon.h>

#include <cstdint>

#include "transform/butterfly.hpp"
#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform::neon32 {

// Four complex values, split.
struct Split4 {
    float32x4_t re;
    float32x4_t im;
};

inline Split4 load4(const ComplexFloat* p) {
    const float32x4x2_t v = vld2q_f32(&p->re);
    return Split4{v.val[0], v.val[1]};
}

// Clang stores a pair with one structured store.  GCC builds the register
// pair that store needs through the stack when registers are short, so it
// gets a zip in place and two plain stores.
inline void store4(ComplexFloat* p, Split4 v) {
#if defined(__clang__)
    vst2q_f32(&p->re, (float32x4x2_t{{v.re, v.im}}));
#else
    const float32x4x2_t interleaved = vzipq_f32(v.re, v.im);
    vst1q_f32(&p[0].re, interleaved.val[0]);
    vst1q_f32(&p[2].re, interleaved.val[1]);
#endif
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

// The same with u = (1, 0) in every lane: 1 t is t exactly, so only the
// products by 0 (which keep the signs of zeros) remain.
inline void butterfly4_by_one(Split4& top, Split4& bottom) {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const float32x4_t tRe = vsubq_f32(top.re, bottom.re);
    const float32x4_t tIm = vsubq_f32(top.im, bottom.im);
    top.re = vaddq_f32(top.re, bottom.re);
    top.im = vaddq_f32(top.im, bottom.im);
    bottom.re = vsubq_f32(tRe, vmulq_f32(zero, tIm));
    bottom.im = vaddq_f32(tIm, vmulq_f32(zero, tRe));
}

// The stage with half span `half` alone (half >= 4).
template <typename Guard>
void run_stage(ComplexFloat* data, std::uint32_t size, std::uint32_t half, Guard& guard) {
    const ComplexFloat* twiddles = kStageTwiddles.stage(half);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < half; j += 4) {
            Split4 a = load4(group + j);
            Split4 b = load4(group + j + half);
            butterfly4(a, b, load4(twiddles + j));
            if (guard.clean(a, b)) {
                store4(group + j, a);
                store4(group + j + half, b);
                continue;
            }
            guard.redo([=] {
                for (std::uint32_t k = j; k < j + 4; ++k) {
                    butterfly(group[k], group[k + half], twiddles[k]);
                }
            });
        }
    }
}

// The stages with half spans `half` and half / 2 (half >= 8) together, on
// the elements j, j + q, j + half, j + half + q of each group (q = half / 2).
template <typename Guard>
void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half, Guard& guard) {
    const std::uint32_t q = half / 2;
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        // One pointer per element and twiddle stream, each stepping by four
        // values: fewer live registers than offsets from one pointer.
        ComplexFloat* a0 = data + base;
        ComplexFloat* b0 = a0 + q;
        ComplexFloat* c0 = a0 + half;
        ComplexFloat* d0 = c0 + q;
        const ComplexFloat* uAC = kStageTwiddles.stage(half);
        const ComplexFloat* uBD = uAC + q;
        const ComplexFloat* uAB = kStageTwiddles.stage(q);
        for (const ComplexFloat* end = b0; a0 != end; a0 += 4, b0 += 4, c0 += 4, d0 += 4, uAC += 4, uBD += 4, uAB += 4) {
            Split4 a = load4(a0);
            Split4 b = load4(b0);
            Split4 c = load4(c0);
            Split4 d = load4(d0);
            butterfly4(a, c, load4(uAC));
            butterfly4(b, d, load4(uBD));
            const Split4 u = load4(uAB);
            butterfly4(a, b, u);
            butterfly4(c, d, u);
            if (guard.clean(a, b, c, d)) {
                store4(a0, a);
                store4(b0, b);
                store4(c0, c);
                store4(d0, d);
                continue;
            }
            guard.redo([=] {
                for (std::uint32_t k = 0; k < 4; ++k) {
                    butterfly(a0[k], c0[k], uAC[k]);
                    butterfly(b0[k], d0[k], uBD[k]);
                    butterfly(a0[k], b0[k], uAB[k]);
                    butterfly(c0[k], d0[k], uAB[k]);
                }
            });
        }
    }
}

// Rows r0 ... r3 (lane l of row r: element 4 r + l) become columns (lane
// l of column c: element 4 l + c), and back, in four in-place zips.
inline void transpose(float32x4_t& r0, float32x4_t& r1, float32x4_t& r2, float32x4_t& r3) {
    const float32x4x2_t a = vzipq_f32(r0, r2);  // e0 e8 e1 e9, e2 e10 e3 e11
    const float32x4x2_t b = vzipq_f32(r1, r3);  // e4 e12 e5 e13, e6 e14 e7 e15
    const float32x4x2_t low = vzipq_f32(a.val[0], b.val[0]);   // e0 e4 e8 e12, e1 e5 e9 e13
    const float32x4x2_t high = vzipq_f32(a.val[1], b.val[1]);  // e2 e6 e10 e14, e3 e7 e11 e15
    r0 = low.val[0];
    r1 = low.val[1];
    r2 = high.val[0];
    r3 = high.val[1];
}

inline void transpose(Split4 (&v)[4]) {
    transpose(v[0].re, v[1].re, v[2].re, v[3].re);
    transpose(v[0].im, v[1].im, v[2].im, v[3].im);
}

inline Split4 broadcast(ComplexFloat u) { return Split4{vdupq_n_f32(u.re), vdupq_n_f32(u.im)}; }

// The stages with half spans 8, 4, 2 and 1 on each group of 16 elements:
// rows of four for the first two, columns for the last two.  The first
// twiddle of the stages with half spans 2 and 1 is (1, 0).
template <typename Guard>
void run_last_four_stages(ComplexFloat* data, std::uint32_t size, Guard& guard) {
    const ComplexFloat* twiddles8 = kStageTwiddles.stage(8);
    const ComplexFloat* twiddles4 = kStageTwiddles.stage(4);
    const ComplexFloat u2Odd = kStageTwiddles.stage(2)[1];
    for (std::uint32_t base = 0; base < size; base += 16) {
        ComplexFloat* group = data + base;
        Split4 v[4] = {load4(group), load4(group + 4), load4(group + 8), load4(group + 12)};
        butterfly4(v[0], v[2], load4(twiddles8));
        butterfly4(v[1], v[3], load4(twiddles8 + 4));
        const Split4 u4 = load4(twiddles4);
        butterfly4(v[0], v[1], u4);
        butterfly4(v[2], v[3], u4);
        transpose(v);
        // Column c holds the elements 4 l + c: c and c + 2 are 2 apart.
        butterfly4_by_one(v[0], v[2]);
        butterfly4(v[1], v[3], broadcast(u2Odd));
        butterfly4_by_one(v[0], v[1]);
        butterfly4_by_one(v[2], v[3]);
        transpose(v);
        if (guard.clean(v[0], v[1], v[2], v[3])) {
            for (std::uint32_t row = 0; row < 4; ++row) {
                store4(group + 4 * row, v[row]);
            }
            continue;
        }
        guard.redo([=] {
            for (std::uint32_t half = 8; half >= 1; half /= 2) {
                for (std::uint32_t start = 0; start < 16; start += 2 * half) {
                    for (std::uint32_t k = 0; k < half; ++k) {
                        butterfly(group[start + k], group[start + k + half], kStageTwiddles.stage(half)[k]);
                    }
                }
            }
        });
    }
}

// The stages of 2^log2Size points, log2Size >= 4, bins left bit-reversed.
template <typename Guard>
void run_stages(ComplexFloat* data, std::uint32_t log2Size, Guard& guard) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    std::uint32_t stagesLeft = log2Size - 4;
    std::uint32_t half = size / 2;
    if (stagesLeft % 2 == 1) {
        run_stage(data, size, half, guard);
        half /= 2;
        --stagesLeft;
    }
    for (; stagesLeft >= 2; stagesLeft -= 2, half /= 4) {
        run_stage_pair(data, size, half, guard);
    }
    run_last_four_stages(data, size, guard);
}

}  // namespace toneprobe::transform::neon32
