// The signals the tool makes: `generate`'s tones with harmonics and noise,
// and the built-in test tone that `analyze` checks when no file is given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "generate_options.hpp"

namespace toneprobe::cli {

// The built-in test tone: 1 kHz at amplitude 10000, sampled at 48000 Hz.
inline constexpr double kBuiltinToneHz = 1000.0;
inline constexpr double kBuiltinAmplitude = 10000.0;
inline constexpr std::uint32_t kBuiltinRate = 48000;
inline constexpr std::uint64_t kBuiltinSamples = 48000;  // one second

// Its samples, made once.
std::span<const std::int16_t> builtin_tone();

// Sample frames of a generated signal, in order, block by block.  Each
// channel is a sine at its frequency, phase 0, with its harmonics at their
// levels relative to it, plus white Gaussian noise from a generator seeded
// by the seed and the channel, so the same options give the same file.
// Samples are rounded to the nearest integer and clipped to 16 bits.
class SignalGenerator {
public:
    explicit SignalGenerator(const GenerateOptions& options);

    // Fills `interleaved` (a whole number of sample frames) with the next
    // frames; returns how many samples had to be clipped.
    std::uint64_t fill(std::span<std::int16_t> interleaved);

private:
    struct Noise {
        std::uint64_t state = 0;
        double spare = 0;
        bool hasSpare = false;
        double next();  // one standard normal value
    };

    const GenerateOptions& options_;
    std::vector<double> harmonicAmplitudes_;  // peak, in 16-bit units, as options_.harmonics
    std::vector<Noise> noise_;                // one per channel
    double noiseRms_ = 0;
    std::uint64_t next_ = 0;  // the next sample frame
};

}  // namespace toneprobe::cli
