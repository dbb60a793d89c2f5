// Float-to-integer conversions of the analysis path, each defined for every
// input (no undefined behaviour at the edges) and named after its rounding.
#pragma once

#include <cstdint>
#include <limits>

namespace toneprobe::analysis {

// Rounds to the nearest integer, ties away from zero, for magnitudes up to
// 2^30; beyond, the result clamps to +-2^30 (NaN gives -2^30), so the
// conversion is defined for every float.  Branch-free, so loops over bins
// vectorise.
constexpr std::int32_t round_half_away_clamped(float x) {
    constexpr float kLimit = 1073741824.0f;  // 2^30
    const float aboveLow = x > -kLimit ? x : -kLimit;
    const float clamped = aboveLow < kLimit ? aboveLow : kLimit;
    // Below 2^23 in magnitude clamped - t is the exact fractional part; above,
    // every float is an integer and the fraction is 0.
    const auto t = static_cast<std::int32_t>(clamped);
    const float fraction = clamped - static_cast<float>(t);
    return t + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
}

// Truncates toward zero into uint32_t, saturating: values at or above 2^32
// give 4294967295, values at or below -1 (and NaN) give 0.
template <typename Float>
constexpr std::uint32_t truncate_to_u32_saturating(Float x) {
    if (x >= static_cast<Float>(4294967296.0)) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    if (!(x > static_cast<Float>(-1.0))) {
        return 0;
    }
    return static_cast<std::uint32_t>(x);
}

// Arithmetic shift right: floor division by 2^bits, so -1 >> 12 is -1.
constexpr std::int32_t shift_right_floor(std::int32_t value, int bits) {
    return value >> bits;
}

}  // namespace toneprobe::analysis
