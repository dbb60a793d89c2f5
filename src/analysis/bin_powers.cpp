#include "bin_powers.hpp"

#include "conversions.hpp"
#include "transform/bit_reversal.hpp"

namespace toneprobe::analysis {

// The bins of a 16-bit frame stay below 65535 times the window's sum (about
// 1.35e8) in magnitude, far inside the range where rounding does not clamp.
std::uint32_t bin_power(ComplexFloat bin) {
    const auto a = static_cast<std::uint32_t>(shift_right_floor(round_half_away_clamped(bin.re), 12));
    const auto b = static_cast<std::uint32_t>(shift_right_floor(round_half_away_clamped(bin.im), 12));
    return a * a + b * b;
}

std::uint32_t compute_powers_scalar(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power) {
    std::uint32_t highest = 0;
    for (std::uint32_t k = 0; k < kPowerBins; ++k) {
        const std::uint32_t at = order == BinOrder::natural ? k : transform::kBitReversal.reversed[k];
        power[k] = bin_power(spectrum[at]);
        if (k > 0 && power[k] > highest) {
            highest = power[k];
        }
    }
    return highest;
}

}  // namespace toneprobe::analysis
