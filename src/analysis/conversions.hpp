// Float-to-integer conversions of the analysis path, each defined for every
// input (no undefined behaviour at the edges) and named after its rounding.
#pragma once

#include <cstdint>
#include <limits>

namespace toneprobe::analysis {

// Rounds to the nearest integer, ties away from zero; saturates at the
// int32_t limits and maps NaN to 0.
constexpr std::int32_t round_half_away_to_i32(float x) {
    if (!(x == x)) {
        return 0;
    }
    if (x >= 2147483648.0f) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (x <= -2147483648.0f) {
        return std::numeric_limits<std::int32_t>::min();
    }
    // Every float in this range below 2^31 in magnitude that has a fraction is
    // below 2^23, so t fits and x - t is exact: the tie test sees the true
    // fractional part.
    const auto t = static_cast<std::int32_t>(x);
    const float fraction = x - static_cast<float>(t);
    if (fraction >= 0.5f) {
        return t + 1;
    }
    if (fraction <= -0.5f) {
        return t - 1;
    }
    return t;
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
