// The frame pipeline in one kernel with AArch64 Advanced SIMD: the DC
// removal and the window run inside the 4096-point transform's first pass
// (see fft_tabulated_neon.cpp for the passes), so the windowed
// frame never goes through memory on its own.
//
// A kept spectrum is that transform's, every operation of every butterfly
// done, bit for bit; its powers follow from it.  For the powers only, they
// are taken from the registers of the last pass, and two kinds of work are
// left out, neither of which changes a power:
//
// - The windowed frame is real, so the imaginary parts entering the first
//   stage are +0, and the tops of the first stage stay real through the
//   second stage and the top of the second through the third.  A product by
//   such a zero and a sum with it can only change the sign of a zero result:
//   x - (+-0) and x + (+-0) are x for every non-zero x.  Every value is
//   finite here, so each later operation, given the same values up to the
//   sign of zeros, gives the same values up to the sign of zeros; a power
//   reads -0 and +0 alike.
// - Bins 2048 and above have no power, and they are the bottoms of the last
//   stage: only its tops are computed.
//
// The powers round without the clamp of bin_power: a 16-bit frame's bins
// stay below 65535 times the window's sum (about 1.35e8) in magnitude, far
// inside +-2^30, where the clamp changes nothing.
//
// AArch64's vector unit keeps subnormals and rounds as the scalar unit
// does, so every lane does the portable pipeline's operations, each
// rounded on its own (no fused multiply-add).
#include <arm_neon.h>

#include "analysis/bin_powers.hpp"
#include "analysis/conversions.hpp"
#include "analysis/frame_kernels.hpp"
#include "analysis/hann_window.hpp"
#include "codegen.hpp"
#include "split4_neon.hpp"
#include "transform/bit_reversal.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::analysis {
namespace {

using transform::neon::butterfly4;
using transform::neon::split_twiddles;
using transform::neon::Split4;
using transform::neon::store4;
using transform::neon::TripleTwiddles;

constexpr std::uint32_t kLength = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kStages = TONEPROBE_FRAME_STAGES;
static_assert(kLength == transform::kTabulatedSize, "the kernels run the 4096-point transform's passes");

// Floor of the frame's mean, as the portable pipeline takes it: the exact
// 32-bit sum shifted right by 12 bits.  The floor of a mean of 16-bit
// samples is itself a 16-bit value.
std::int16_t frame_mean(const std::int16_t* frame) {
    int32x4_t sum = vdupq_n_s32(0);
    for (std::uint32_t n = 0; n < kLength; n += 32) {
        const int16x8x4_t samples = vld1q_s16_x4(frame + n);
        TONEPROBE_UNROLL(8)
        for (std::uint32_t i = 0; i < 4; ++i) {
            sum = vpadalq_s16(sum, samples.val[i]);
        }
    }
    return static_cast<std::int16_t>(shift_right_floor(vaddvq_s32(sum), static_cast<int>(kStages)));
}

// Samples n ... n + 3 less the mean (exact in 32 bits and in float) times
// the window.
inline float32x4_t windowed4(const std::int16_t* frame, int16x4_t mean, std::uint32_t n) {
    const int32x4_t centred = vsubl_s16(vld1_s16(frame + n), mean);
    return vmulq_f32(vld1q_f32(HannWindow4096 + n), vcvtq_f32_s32(centred));
}

// u t for a real t.
inline Split4 times_real(Split4 u, float32x4_t t) { return Split4{vmulq_f32(u.re, t), vmulq_f32(u.im, t)}; }

// The window and the stages with half spans 2048, 1024 and 512.  For a
// spectrum that is kept, each butterfly does all its operations, on
// imaginary parts of +0 as the portable pipeline windows them; for the
// powers only, the products by those zeros and the sums with them are left
// out.
template <bool keptSpectrum>
void run_windowed_first_pass(const std::int16_t* frame, ComplexFloat* work) {
    constexpr std::uint32_t q = kLength / 8;
    const TripleTwiddles* twiddles = transform::neon::kTripleTwiddles.pass(q);
    const int16x4_t mean = vdup_n_s16(frame_mean(frame));
    const float32x4_t zero = vdupq_n_f32(0.0f);
    for (std::uint32_t j = 0; j < q; j += 4) {
        const TripleTwiddles& u = twiddles[j / 4];
        float32x4_t x[8];
        TONEPROBE_UNROLL(8)
        for (std::uint32_t k = 0; k < 8; ++k) {
            x[k] = windowed4(frame, mean, j + k * q);
        }
        Split4 e[8];
        if constexpr (keptSpectrum) {
            TONEPROBE_UNROLL(8)
            for (std::uint32_t k = 0; k < 8; ++k) {
                e[k] = Split4{x[k], zero};
            }
            TONEPROBE_UNROLL(8)
            for (std::uint32_t k = 0; k < 4; ++k) {
                butterfly4(e[k], e[k + 4], split_twiddles(u.first[k]));
            }
            transform::neon::run_second_and_third_stages(e, transform::neon::later_twiddles(u));
        } else {
            // Half span 2048 on real values: the bottoms are u t with t real.
            float32x4_t top[4];
            TONEPROBE_UNROLL(8)
            for (std::uint32_t k = 0; k < 4; ++k) {
                const float32x4_t t = vsubq_f32(x[k], x[k + 4]);
                top[k] = vaddq_f32(x[k], x[k + 4]);
                e[k + 4] = times_real(split_twiddles(u.first[k]), t);
            }
            // Half span 1024: the tops are still real.
            const Split4 second0 = split_twiddles(u.second[0]);
            const Split4 second1 = split_twiddles(u.second[1]);
            TONEPROBE_UNROLL(8)
            for (std::uint32_t k = 0; k < 2; ++k) {
                const float32x4_t t = vsubq_f32(top[k], top[k + 2]);
                top[k] = vaddq_f32(top[k], top[k + 2]);
                e[k + 2] = times_real(k == 0 ? second0 : second1, t);
            }
            butterfly4(e[4], e[6], second0);
            butterfly4(e[5], e[7], second1);
            // Half span 512: the top of the tops is still real.
            const Split4 third = split_twiddles(u.third);
            e[0] = Split4{vaddq_f32(top[0], top[1]), zero};
            e[1] = times_real(third, vsubq_f32(top[0], top[1]));
            TONEPROBE_UNROLL(8)
            for (std::uint32_t k = 2; k < 8; k += 2) {
                butterfly4(e[k], e[k + 1], third);
            }
        }
        TONEPROBE_UNROLL(8)
        for (std::uint32_t k = 0; k < 8; ++k) {
            store4(work + j + k * q, e[k]);
        }
    }
}

// bin_power of four bins, lane for lane (see the note on the clamp above).
inline uint32x4_t powers4(float32x4_t re, float32x4_t im) {
    const uint32x4_t a = vreinterpretq_u32_s32(vshrq_n_s32(vcvtaq_s32_f32(re), 12));
    const uint32x4_t b = vreinterpretq_u32_s32(vshrq_n_s32(vcvtaq_s32_f32(im), 12));
    return vmlaq_u32(vmulq_u32(a, a), b, b);  // modulo 2^32
}

// The last pass set by set (split4_neon.hpp), its last stage for the tops
// only (the even registers, bins 0 ... 2047), and the powers of those bins
// written in natural order.  Returns the highest power among bins
// 1 ... 2047.
std::uint32_t run_last_pass_powers(const ComplexFloat* work, std::uint32_t* power) {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    // Bin 0 does not count towards the highest power: it starts masked out.
    uint32x4_t highest = vdupq_n_u32(0);
    const std::uint32_t firstLanes[4] = {0, ~0u, ~0u, ~0u};
    uint32x4_t keep = vld1q_u32(firstLanes);
    const float* quarters[4];
    transform::neon::set_quarters(work, 0, quarters);
    for (std::uint32_t s = 0; s < 128; ++s) {
        Split4 v[8];
        transform::neon::load_set(quarters, v);
        transform::neon::run_set_first_stages(v, zero);
        std::uint32_t* bins = power + 4 * (transform::kBitReversal.reversed[s] >> 5);
        TONEPROBE_UNROLL(8)
        for (std::uint32_t r = 0; r < 8; r += 2) {
            const uint32x4_t powers =
                powers4(vaddq_f32(v[r].re, v[r + 1].re), vaddq_f32(v[r].im, v[r + 1].im));
            vst1q_u32(bins + 512 * transform::neon::kReverse3[r], powers);
            highest = vmaxq_u32(highest, vandq_u32(powers, keep));
            keep = vdupq_n_u32(~0u);
        }
    }
    return vmaxvq_u32(highest);
}

}  // namespace

std::uint32_t frame_powers_neon(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power) {
    run_windowed_first_pass<false>(frame, work);
    transform::neon::run_stage_triple<kLength / 64, true, false>(work);
    transform::neon::run_stage_triple<kLength / 512, false, false>(work);
    return run_last_pass_powers(work, power);
}

std::uint32_t frame_spectrum_neon(const std::int16_t* frame, ComplexFloat* spectrum, std::uint32_t* power) {
    run_windowed_first_pass<true>(frame, spectrum);
    transform::fft_neon_4096_after_first_pass(spectrum);
    return compute_powers_neon(spectrum, BinOrder::natural, power);
}

}  // namespace toneprobe::analysis
