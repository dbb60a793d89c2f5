/*
 * Produces 16-bit test samples in two ways: a fixed sine built once and shared, and a stateful
 * generator filling caller-supplied blocks with tones, harmonics and noise. Both pass through the
 * same rounding step, which also counts clipped samples. The generator carries its frame position
 * and each channel's noise state from one fill to the next, so blocks must be requested in order.
 */
#include "test_signal.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "figures.hpp"

namespace toneprobe::cli {
namespace {

// Rounds before clamping, so only a changed integer counts as clipped: 32767.4 becomes 32767
// uncounted, while 32767.5 rounds to 32768, is stored as 32767 and adds one.
std::int16_t round_and_clip(double value, std::uint64_t& clipped) {
    const double rounded = std::round(value);
    const double kept = std::clamp(rounded, -32768.0, 32767.0);
    clipped += kept != rounded ? 1 : 0;
    return static_cast<std::int16_t>(kept);
}

// splitmix64: small, fast and the same on every platform.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A uniform value in (0, 1), never 0, so its logarithm is finite.
double uniform_open(std::uint64_t& state) { return (static_cast<double>(splitmix64(state) >> 11) + 0.5) * 0x1.0p-53; }

}  // namespace

std::span<const std::int16_t> builtin_tone() {
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> tone(kBuiltinSamples);
        std::uint64_t clipped = 0;
        for (std::uint64_t n = 0; n < kBuiltinSamples; ++n) {
            tone[n] = round_and_clip(kBuiltinAmplitude * std::sin(2.0 * std::numbers::pi * kBuiltinToneHz *
                                                                  static_cast<double>(n) / kBuiltinRate),
                                     clipped);
        }
        return tone;
    }();
    return samples;
}

double SignalGenerator::Noise::next() {
    // Box-Muller, both values used.
    if (hasSpare) {
        hasSpare = false;
        return spare;
    }
    // The radius must draw before the angle; swapping them changes the noise a given seed yields.
    const double radius = std::sqrt(-2.0 * std::log(uniform_open(state)));
    const double angle = 2.0 * std::numbers::pi * uniform_open(state);
    spare = radius * std::sin(angle);
    hasSpare = true;
    return radius * std::cos(angle);
}

// Keeps a reference to the options, which must outlive the generator. Levels become linear factors
// here: -20 dB on amplitude 10000 gives a harmonic peak of 1000.
SignalGenerator::SignalGenerator(const GenerateOptions& options) : options_(options), noise_(options.channels) {
    for (unsigned c = 0; c < options.channels; ++c) {
        noise_[c].state = options.seed * 0x100000001B3ull + c;
    }
    for (const Harmonic& harmonic : options.harmonics) {
        harmonicAmplitudes_.push_back(options.amplitude * std::pow(10.0, harmonic.levelDb / 20.0));
    }
    if (options.noiseDbfs) {
        // 0 dBFS here means the RMS of a full-scale sine, hence the division by the square root of
        // two.
        noiseRms_ = measure::kFullScale / std::numbers::sqrt2 * std::pow(10.0, *options.noiseDbfs / 20.0);
    }
}

std::uint64_t SignalGenerator::fill(std::span<std::int16_t> interleaved) {
    const unsigned channels = options_.channels;
    std::uint64_t clipped = 0;
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
        const unsigned c = static_cast<unsigned>(i % channels);
        // Phase comes from the absolute frame number, so blocks join without a jump. With two
        // channels and next_ at 100, i = 5 is channel 1 of frame 102.
        const std::uint64_t n = next_ + i / channels;
        const double hz = options_.freqs[options_.freqs.size() == 1 ? 0 : c];
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / options_.rate;
        double value = options_.amplitude * std::sin(phase);
        for (std::size_t h = 0; h < options_.harmonics.size(); ++h) {
            value += harmonicAmplitudes_[h] * std::sin(options_.harmonics[h].number * phase);
        }
        if (options_.noiseDbfs) {
            value += noiseRms_ * noise_[c].next();
        }
        interleaved[i] = round_and_clip(value, clipped);
    }
    next_ += interleaved.size() / channels;
    return clipped;
}

}  // namespace toneprobe::cli
