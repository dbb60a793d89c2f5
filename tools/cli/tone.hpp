// Sine tones: what `generate` writes and what `analyze` checks when no file
// is given.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_input.hpp"

namespace toneprobe::cli {

// The built-in test tone: 1 kHz at amplitude 10000, sampled at 48000 Hz.
inline constexpr double kBuiltinToneHz = 1000.0;
inline constexpr double kBuiltinAmplitude = 10000.0;
inline constexpr std::uint32_t kBuiltinRate = 48000;
inline constexpr std::uint64_t kBuiltinSamples = 48000;  // one second

// `count` samples of amplitude * sin(2 pi hz n / rate), rounded to the
// nearest integer and clipped to 16 bits.
std::vector<std::int16_t> sine_samples(double hz, double amplitude, std::uint32_t rate, std::uint64_t count);

// The built-in test tone, described as an input the way a file would be.
AudioInput builtin_tone();

}  // namespace toneprobe::cli
