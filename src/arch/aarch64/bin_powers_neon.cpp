// Bin powers four bins at a time with AArch64 Advanced SIMD, lane for lane
// the operations of bin_power: the same clamp (compare and select, so NaN
// clamps as the scalar code clamps it), rounding half away from zero
// (fcvtas, exact for the clamped range), the arithmetic shift, and squares
// and sum modulo 2^32.
#include <arm_neon.h>

#include "analysis/bin_powers.hpp"
#include "transform/bit_reversal.hpp"

namespace toneprobe::analysis {
namespace {

// round_half_away_clamped, lane for lane: x > -L ? x : -L, then that < L ? that : L.
inline int32x4_t round_half_away_clamped4(float32x4_t x) {
    const float32x4_t limit = vdupq_n_f32(1073741824.0f);
    const float32x4_t negativeLimit = vdupq_n_f32(-1073741824.0f);
    const float32x4_t aboveLow = vbslq_f32(vcgtq_f32(x, negativeLimit), x, negativeLimit);
    const float32x4_t clamped = vbslq_f32(vcltq_f32(aboveLow, limit), aboveLow, limit);
    return vcvtaq_s32_f32(clamped);
}

inline uint32x4_t squared_part4(float32x4_t part) {
    const uint32x4_t shifted = vreinterpretq_u32_s32(vshrq_n_s32(round_half_away_clamped4(part), 12));
    return vmulq_u32(shifted, shifted);  // modulo 2^32
}

inline uint32x4_t powers4(float32x4x2_t bins) {
    return vaddq_u32(squared_part4(bins.val[0]), squared_part4(bins.val[1]));
}

// Bins k ... k + 3 (k a multiple of 4) of a 4096-point transform left in
// bit-reversed order: reversing the twelve bits of k + 1, k + 2 and k + 3
// adds 2048, 1024 and 3072 to the reversal of k.
inline float32x4x2_t load_bit_reversed_bins(const ComplexFloat* spectrum, std::uint32_t k) {
    const ComplexFloat* first = spectrum + transform::kBitReversal.reversed[k];
    float32x4x2_t bins{{vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)}};
    bins = vld2q_lane_f32(&first[0].re, bins, 0);
    bins = vld2q_lane_f32(&first[2048].re, bins, 1);
    bins = vld2q_lane_f32(&first[1024].re, bins, 2);
    bins = vld2q_lane_f32(&first[3072].re, bins, 3);
    return bins;
}

}  // namespace

std::uint32_t compute_powers_neon(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power) {
    static_assert(TONEPROBE_FRAME_LENGTH == 4096, "the bit-reversed loads assume 12-bit bin numbers");
    // Bin 0 does not count towards the highest power: it starts masked out.
    uint32x4_t highest = vdupq_n_u32(0);
    const std::uint32_t firstLanes[4] = {0, ~0u, ~0u, ~0u};
    uint32x4_t keep = vld1q_u32(firstLanes);
    for (std::uint32_t k = 0; k < kPowerBins; k += 4) {
        const float32x4x2_t bins =
            order == BinOrder::natural ? vld2q_f32(&spectrum[k].re) : load_bit_reversed_bins(spectrum, k);
        const uint32x4_t powers = powers4(bins);
        vst1q_u32(power + k, powers);
        highest = vmaxq_u32(highest, vandq_u32(powers, keep));
        keep = vdupq_n_u32(~0u);
    }
    return vmaxvq_u32(highest);
}

}  // namespace toneprobe::analysis
