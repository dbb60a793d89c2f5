/*
 * Computes sine samples directly from the sample index and wraps the built-in tone in an input
 * description with its rate and channel count.
 */
#include "tone.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace toneprobe::cli {

std::vector<std::int16_t> sine_samples(double hz, double amplitude, std::uint32_t rate, std::uint64_t count) {
    std::vector<std::int16_t> samples(count);
    for (std::uint64_t n = 0; n < count; ++n) {
        const double value =
            std::round(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate));
        // Clamping must precede the cast, since converting an out-of-range double to a 16-bit
        // integer is undefined.
        samples[n] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return samples;
}

AudioInput builtin_tone() {
    AudioInput input;
    input.name = "built-in test tone";
    input.builtin = true;
    input.format = "built in";
    input.encoding = "Signed 16 bit PCM";
    input.sampleRate = kBuiltinRate;
    input.channels = 1;
    input.samples = sine_samples(kBuiltinToneHz, kBuiltinAmplitude, kBuiltinRate, kBuiltinSamples);
    return input;
}

}  // namespace toneprobe::cli
