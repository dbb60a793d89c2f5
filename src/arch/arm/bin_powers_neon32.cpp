// Bin powers four bins at a time with 32-bit Arm NEON, with the VFP
// kernel's method (bin_powers_vfp.cpp): one conversion to fixed point with
// one fraction bit per part, y = trunc(2x), saturating, NaN giving 0, then
// the rounding and the shift in integers.  NEON's conversion gives the VFP
// one's value for every input: it rounds toward zero whatever the FPSCR
// says, and a subnormal it flushes converts to 0 either way.  Only the
// flags differ then (input denormal where VFP raises inexact), which the
// kernel table's guard puts right.
#include <arm_neon.h>

#include "analysis/bin_powers.hpp"
#include "transform/bit_reversal.hpp"

namespace toneprobe::analysis {
namespace neon32 {
namespace {

// The magnitude of the rounded, shifted part, as bin_powers_vfp.cpp derives
// it: (|y| + 1) >> 1 is the rounded magnitude, plus 4095 for a negative
// part (its floor division by 4096 rounds the magnitude up), over 4096.
inline uint32x4_t shifted_magnitude4(float32x4_t part) {
    const int32x4_t y = vcvtq_n_s32_f32(part, 1);
    const uint32x4_t negative = vreinterpretq_u32_s32(vshrq_n_s32(y, 31));
    // vabs keeps -2^31 as 2^31 unsigned, and (2^31 + 1) >> 1 is 2^30: the
    // saturated magnitude, as in the VFP kernel.
    const uint32x4_t rounded = vhaddq_u32(vreinterpretq_u32_s32(vabsq_s32(y)), vdupq_n_u32(1));
    return vshrq_n_u32(vsraq_n_u32(rounded, negative, 20), 12);
}

inline uint32x4_t powers4(float32x4x2_t bins) {
    const uint32x4_t a = shifted_magnitude4(bins.val[0]);
    const uint32x4_t b = shifted_magnitude4(bins.val[1]);
    return vmlaq_u32(vmulq_u32(a, a), b, b);  // modulo 2^32
}

// Bins k ... k + 3 (k a multiple of 4) of a 4096-point transform left in
// bit-reversed order: reversing the twelve bits of k + 1, k + 2 and k + 3
// adds 2048, 1024 and 3072 to the reversal of k.
inline float32x4x2_t load_bins(const ComplexFloat* spectrum, BinOrder order, std::uint32_t k) {
    if (order == BinOrder::natural) {
        return vld2q_f32(&spectrum[k].re);
    }
    const ComplexFloat* first = spectrum + transform::kBitReversal.reversed[k];
    float32x4x2_t bins{{vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)}};
    bins = vld2q_lane_f32(&first[0].re, bins, 0);
    bins = vld2q_lane_f32(&first[2048].re, bins, 1);
    bins = vld2q_lane_f32(&first[1024].re, bins, 2);
    bins = vld2q_lane_f32(&first[3072].re, bins, 3);
    return bins;
}

}  // namespace
}  // namespace neon32

std::uint32_t compute_powers_neon32(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power) {
    static_assert(TONEPROBE_FRAME_LENGTH == 4096, "the bit-reversed loads assume 12-bit bin numbers");
    using namespace neon32;
    // Bin 0 does not count towards the highest power: masked out of the first four.
    const std::uint32_t firstLanes[4] = {0, ~0u, ~0u, ~0u};
    const uint32x4_t first = powers4(load_bins(spectrum, order, 0));
    vst1q_u32(power, first);
    uint32x4_t highest = vandq_u32(first, vld1q_u32(firstLanes));
    for (std::uint32_t k = 4; k < kPowerBins; k += 4) {
        const uint32x4_t powers = powers4(load_bins(spectrum, order, k));
        vst1q_u32(power + k, powers);
        highest = vmaxq_u32(highest, powers);
    }
    const uint32x2_t pairs = vpmax_u32(vget_low_u32(highest), vget_high_u32(highest));
    return vget_lane_u32(vpmax_u32(pairs, pairs), 0);
}

}  // namespace toneprobe::analysis
