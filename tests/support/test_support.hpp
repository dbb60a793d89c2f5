// Frames and float comparisons shared by the tests.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "lcg.hpp"
#include "toneprobe.h"

namespace toneprobe::test {

constexpr std::size_t kFrame = TONEPROBE_FRAME_LENGTH;
constexpr std::size_t kBins = TONEPROBE_REPORTED_BINS;

inline std::int16_t clip_to_i16(double value) {
    const double rounded = std::lround(value);
    return static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, rounded)));
}

// A sine of the given amplitude (clipped to 16 bits) at toneHz sampled at
// sampleRate Hz.
inline std::vector<std::int16_t> sine_frame(double toneHz, double amplitude, double sampleRate,
                                            std::size_t length = kFrame) {
    std::vector<std::int16_t> frame(length);
    for (std::size_t n = 0; n < length; ++n) {
        frame[n] = clip_to_i16(amplitude * std::sin(2.0 * std::numbers::pi * toneHz * n / sampleRate));
    }
    return frame;
}

// A sine centred on a bin: `bin` cycles per 4096 samples, at any sample rate.
inline std::vector<std::int16_t> bin_tone_frame(double bin, double amplitude) {
    return sine_frame(bin, amplitude, static_cast<double>(kFrame));
}

// Ten full-scale negative samples, then silence: the window is zero under
// them, so only the DC change they make is left in the spectrum.
inline std::vector<std::int16_t> ten_full_scale_negative_samples() {
    std::vector<std::int16_t> frame(kFrame, 0);
    std::fill_n(frame.begin(), 10, std::int16_t{-32768});
    return frame;
}

// Deterministic samples in [low, high], the same on every platform.
inline std::vector<std::int16_t> noise_frame(std::uint32_t seed, int low, int high,
                                             std::size_t length = kFrame) {
    std::vector<std::int16_t> frame(length);
    Lcg random(seed);
    const auto range = static_cast<std::uint32_t>(high - low + 1);
    for (auto& sample : frame) {
        sample = static_cast<std::int16_t>(low + static_cast<int>((random.next() >> 8) % range));
    }
    return frame;
}

inline std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Element-by-element bit comparison that names the first mismatch.
inline ::testing::AssertionResult same_bits(const ComplexFloat* actual, const ComplexFloat* expected,
                                            std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bits(actual[i].re) != bits(expected[i].re) || bits(actual[i].im) != bits(expected[i].im)) {
            std::ostringstream message;
            message.precision(9);
            message << "element " << i << ": got (" << actual[i].re << ", " << actual[i].im
                    << "), expected (" << expected[i].re << ", " << expected[i].im << ")";
            return ::testing::AssertionFailure() << message.str();
        }
    }
    return ::testing::AssertionSuccess();
}

// Distance in units in the last place between two finite floats.
inline std::int64_t ulp_distance(float a, float b) {
    const auto ordered = [](float x) {
        const auto raw = static_cast<std::int64_t>(std::bit_cast<std::int32_t>(x));
        return raw < 0 ? std::int64_t{INT32_MIN} - raw : raw;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

}  // namespace toneprobe::test
