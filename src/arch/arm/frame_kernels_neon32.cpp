// The frame pipeline with 32-bit Arm NEON: the DC removal and the window,
// the transform's NEON stages and the NEON powers, without a guard of their
// own: the kernel table runs each kernel under the guard of the whole call
// (fpscr_guard_neon32.hpp), which redoes the call with the VFP
// kernels when NEON flushed anything.  A 16-bit frame holds no NaN, and no
// value of its pipeline reaches an infinity (they stay below 1.4e8).
//
// Can a subnormal arise at all?  The windowed values are 0 or at least
// 0.0001 in magnitude, multiples of 2^-37 (the ulp of the window's
// smallest entries).  A sum or difference of multiples of 2^-g is again
// one, rounded or not; but a product by a twiddle part refines the grid by
// that part's ulp, and the recurrence's twiddles have parts as small as
// 2^-34.3 (the second twiddle of half span 2 is (4.6e-11, -1)), so the
// grid passes below 2^-126 within three stages: no bound from it excludes
// a subnormal, and the guard stays.  On the 98 frames bench/guard_rates.cpp
// draws (random, tones, silence, constants, full-scale squares) it never
// fired (bench/README.md).
#include <arm_neon.h>

#include "analysis/bin_powers.hpp"
#include "analysis/frame_kernels.hpp"
#include "analysis/hann_window.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::analysis {
namespace neon32 {
namespace {

constexpr std::uint32_t kLength = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kStages = TONEPROBE_FRAME_STAGES;

// Floor of the frame's mean: the exact 32-bit sum shifted right by 12 bits.
std::int32_t frame_mean(const std::int16_t* frame) {
    int32x4_t sum = vdupq_n_s32(0);
    for (std::uint32_t n = 0; n < kLength; n += 8) {
        sum = vpadalq_s16(sum, vld1q_s16(frame + n));
    }
    const int32x2_t pairs = vpadd_s32(vget_low_s32(sum), vget_high_s32(sum));
    return vget_lane_s32(vpadd_s32(pairs, pairs), 0) >> kStages;
}

// re = window x (sample - mean), im = 0: the difference is an exact integer
// of at most 17 bits, so its conversion is exact; only the product rounds.
inline void store_windowed4(ComplexFloat* at, const float* window, int16x4_t samples, int32x4_t mean) {
    const float32x4_t centred = vcvtq_f32_s32(vsubq_s32(vmovl_s16(samples), mean));
    float32x4x2_t windowed;
    windowed.val[0] = vmulq_f32(vld1q_f32(window), centred);
    windowed.val[1] = vdupq_n_f32(0.0f);
    vst2q_f32(&at->re, windowed);
}

void window_frame(const std::int16_t* frame, ComplexFloat* work) {
    const int32x4_t mean = vdupq_n_s32(frame_mean(frame));
    for (std::uint32_t n = 0; n < kLength; n += 8) {
        const int16x8_t samples = vld1q_s16(frame + n);
        store_windowed4(work + n, HannWindow4096 + n, vget_low_s16(samples), mean);
        store_windowed4(work + n + 4, HannWindow4096 + n + 4, vget_high_s16(samples), mean);
    }
}

}  // namespace
}  // namespace neon32

std::uint32_t frame_powers_neon32(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power) {
    neon32::window_frame(frame, work);
    transform::fft_stages_neon32_unguarded(work, neon32::kStages);
    return compute_powers_neon32(work, BinOrder::bitReversed, power);
}

std::uint32_t frame_spectrum_neon32(const std::int16_t* frame, ComplexFloat* spectrum, std::uint32_t* power) {
    neon32::window_frame(frame, spectrum);
    transform::fft_stages_neon32_unguarded(spectrum, neon32::kStages);
    transform::bit_reverse_permute_moves(spectrum, neon32::kStages);
    return compute_powers_neon32(spectrum, BinOrder::natural, power);
}

}  // namespace toneprobe::analysis
