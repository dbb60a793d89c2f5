// Known signals for the measurement layer's tests: tones, harmonics and
// Gaussian noise from a generator of the tests' own, so that every standard
// library and CPU gets the same samples.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

#include "figures.hpp"

namespace toneprobe::measure::test {

using Frame = std::array<std::int16_t, kFrameLength>;
using DoubleFrame = std::array<double, kFrameLength>;

inline std::span<const std::int16_t, kFrameLength> view(const Frame& frame) { return frame; }

// splitmix64 for uniform numbers, Box-Muller for normal ones.
class Gaussian {
public:
    explicit Gaussian(std::uint64_t seed) : state_(seed) {}

    double next() {
        if (spare_) {
            spare_ = false;
            return spareValue_;
        }
        const double u1 = uniform_open();
        const double u2 = uniform_open();
        const double radius = std::sqrt(-2.0 * std::log(u1));
        const double angle = 2.0 * std::numbers::pi * u2;
        spareValue_ = radius * std::sin(angle);
        spare_ = true;
        return radius * std::cos(angle);
    }

private:
    std::uint64_t next_bits() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // In (0, 1): 53 random bits, offset by half a step.
    double uniform_open() { return (static_cast<double>(next_bits() >> 11) + 0.5) * 0x1p-53; }

    std::uint64_t state_;
    bool spare_ = false;
    double spareValue_ = 0.0;
};

// A sine component: frequency, amplitude in 16-bit units, phase in radians.
struct Component {
    double hz;
    double amplitude;
    double phase = 0.0;
};

// The sum of the components, plus Gaussian noise of the given RMS, in
// double precision, sample n at time (first + n) / sampleRate.
inline std::vector<double> synthesise(std::span<const Component> components, double sampleRate, std::size_t length,
                                      double noiseRms = 0.0, std::uint64_t seed = 1, std::size_t first = 0) {
    std::vector<double> samples(length, 0.0);
    Gaussian noise(seed);
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(first + n) / sampleRate;
        for (const Component& c : components) {
            samples[n] += c.amplitude * std::sin(2.0 * std::numbers::pi * c.hz * t + c.phase);
        }
        if (noiseRms > 0.0) {
            samples[n] += noiseRms * noise.next();
        }
    }
    return samples;
}

// Rounded to the nearest integer (halves away from zero) and held to the
// 16-bit range, as a converter that clips does.
inline std::int16_t to_16_bits(double value) {
    const double rounded = std::round(value);
    return static_cast<std::int16_t>(rounded > 32767.0 ? 32767.0 : rounded < -32768.0 ? -32768.0 : rounded);
}

inline Frame quantise(std::span<const double> samples) {
    Frame frame{};
    for (std::size_t n = 0; n < kFrameLength; ++n) {
        frame[n] = to_16_bits(samples[n]);
    }
    return frame;
}

inline Frame tone_frame(std::span<const Component> components, double sampleRate, double noiseRms = 0.0,
                        std::uint64_t seed = 1) {
    return quantise(synthesise(components, sampleRate, kFrameLength, noiseRms, seed));
}

inline Frame tone_frame(double hz, double amplitude, double sampleRate = 48000.0) {
    const Component tone{hz, amplitude};
    return tone_frame(std::span(&tone, 1), sampleRate);
}

inline Frame constant_frame(std::int16_t value) {
    Frame frame;
    frame.fill(value);
    return frame;
}

// The amplitude of a sine at the given level: 0 dBFS is amplitude 32768.
inline double amplitude_at(double dbfs) { return kFullScale * std::pow(10.0, dbfs / 20.0); }

}  // namespace toneprobe::measure::test
