// Bin powers for 32-bit Arm's VFP unit, with one conversion per part in
// place of bin_power's clamp, truncation, fraction and two comparisons.
//
// VFP converts to fixed point with one fraction bit: y = trunc(2x),
// saturated to int32 (NaN gives 0), exactly.  From y alone:
//   - x >= 0 (y >= 0): rounding half away from zero gives floor(x + 1/2) =
//     (y + 1) >> 1, and the power's floor division by 4096 makes that
//     (y + 1) >> 13;
//   - x < 0 (y < 0): the rounded part is -((1 - y) >> 1), and its floor
//     division by 4096 has the magnitude (((1 - y) >> 1) + 4095) >> 12.
// Only the magnitude matters, as it is squared.  Where bin_power clamps
// (|x| >= 2^30, infinities) y saturates and both give a magnitude of
// 2^18; for NaN bin_power clamps to -2^30 and squares 2^18 while y is 0:
// both squares are 0 modulo 2^32.  So every bin gets bin_power's power.
#include <bit>
#include <cstdint>

#include "analysis/bin_powers.hpp"
#include "transform/bit_reversal.hpp"

namespace toneprobe::analysis {
namespace {

// trunc(2x) as int32, saturating, NaN giving 0 (VFPv3's vcvt to fixed point).
inline std::int32_t truncate_twice_saturating(float x) {
    float converted = x;
    __asm__("vcvt.s32.f32 %0, %0, #1" : "+t"(converted));
    return std::bit_cast<std::int32_t>(converted);
}

// |shift_right_floor(round_half_away_clamped(x), 12)|, modulo 2^32 where
// that matters (see above).
inline std::uint32_t shifted_magnitude(float x) {
    const std::int32_t y = truncate_twice_saturating(x);
    const auto u = static_cast<std::uint32_t>(y);
    return y >= 0 ? (u + 1u) >> 13 : (((1u - u) >> 1) + 4095u) >> 12;
}

inline std::uint32_t power_of(ComplexFloat bin) {
    const std::uint32_t a = shifted_magnitude(bin.re);
    const std::uint32_t b = shifted_magnitude(bin.im);
    return a * a + b * b;
}

}  // namespace

std::uint32_t compute_powers_vfp(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power) {
    const std::uint16_t* position = transform::kBitReversal.reversed;
    power[0] = power_of(spectrum[0]);
    std::uint32_t highest = 0;
    for (std::uint32_t k = 1; k < kPowerBins; ++k) {
        power[k] = power_of(spectrum[order == BinOrder::natural ? k : position[k]]);
        highest = power[k] > highest ? power[k] : highest;
    }
    return highest;
}

}  // namespace toneprobe::analysis
