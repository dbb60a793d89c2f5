#include "latency.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace toneprobe::measure {
namespace {

using Complex = std::complex<double>;

// Galois feedback masks of primitive polynomials, bit (t - 1) for each
// term x^t: order 14 is x^14 + x^13 + x^12 + x^2 + 1.
constexpr std::array<std::uint32_t, 9> kMlsMasks{
    0x240,    // 10: x^10 + x^7 + 1
    0x500,    // 11: x^11 + x^9 + 1
    0xE08,    // 12: x^12 + x^11 + x^10 + x^4 + 1
    0x1C80,   // 13: x^13 + x^12 + x^11 + x^8 + 1
    0x3802,   // 14: x^14 + x^13 + x^12 + x^2 + 1
    0x6000,   // 15: x^15 + x^14 + 1
    0xD008,   // 16: x^16 + x^15 + x^13 + x^4 + 1
    0x12000,  // 17: x^17 + x^14 + 1
    0x20400,  // 18: x^18 + x^11 + 1
};
constexpr unsigned kFirstMlsOrder = 10;

// In-place radix-2 transform of a power-of-two length; `inverse` flips the
// sign of the exponent (unscaled either way).  Twiddles in double from
// std::polar, one per butterfly group.
void fft(std::vector<Complex>& data, bool inverse) {
    const std::size_t size = data.size();
    for (std::size_t i = 1, j = 0; i < size; ++i) {
        std::size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j |= bit;
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    for (std::size_t length = 2; length <= size; length <<= 1) {
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(length);
        for (std::size_t k = 0; k < length / 2; ++k) {
            const Complex twiddle = std::polar(1.0, angle * static_cast<double>(k));
            for (std::size_t start = 0; start < size; start += length) {
                const Complex odd = data[start + k + length / 2] * twiddle;
                data[start + k + length / 2] = data[start + k] - odd;
                data[start + k] += odd;
            }
        }
    }
}

}  // namespace

std::vector<std::int16_t> maximum_length_sequence(unsigned order, std::int16_t amplitude) {
    if (order < kFirstMlsOrder || order >= kFirstMlsOrder + kMlsMasks.size() || amplitude <= 0) {
        throw std::invalid_argument("maximum-length sequence: the order must be 10 to 18 and the amplitude above 0");
    }
    const std::uint32_t mask = kMlsMasks[order - kFirstMlsOrder];
    std::vector<std::int16_t> sequence((std::size_t{1} << order) - 1);
    std::uint32_t state = 1;
    for (std::int16_t& value : sequence) {
        const bool bit = (state & 1u) != 0;
        value = bit ? amplitude : static_cast<std::int16_t>(-amplitude);
        state >>= 1;
        if (bit) {
            state ^= mask;
        }
    }
    return sequence;
}

std::optional<Delay> find_delay(std::span<const std::int16_t> reference, std::span<const std::int16_t> recording,
                                std::uint32_t sampleRate) {
    if (sampleRate == 0) {
        throw std::invalid_argument("find_delay: the sample rate must be above 0");
    }
    if (reference.empty() || recording.size() < reference.size()) {
        return std::nullopt;
    }
    const std::size_t size = std::bit_ceil(recording.size() + reference.size());
    std::vector<Complex> rec(size);
    std::vector<Complex> ref(size);
    std::copy(recording.begin(), recording.end(), rec.begin());
    std::copy(reference.begin(), reference.end(), ref.begin());
    fft(rec, false);
    fft(ref, false);
    for (std::size_t i = 0; i < size; ++i) {
        rec[i] *= std::conj(ref[i]);
    }
    fft(rec, true);  // rec[lag] = sum recording[n + lag] reference[n], times size

    const std::size_t lags = recording.size() - reference.size() + 1;
    double sumSquares = 0;
    std::size_t best = 0;
    for (std::size_t lag = 0; lag < size; ++lag) {
        const double value = rec[lag].real();
        sumSquares += value * value;
        if (lag < lags && std::abs(value) > std::abs(rec[best].real())) {
            best = lag;
        }
    }
    const double peak = std::abs(rec[best].real());
    const double rms = std::sqrt(sumSquares / static_cast<double>(size));
    if (!(peak > 0) || peak < kMinDelayClarity * rms) {
        return std::nullopt;
    }
    Delay delay;
    delay.samples = best;
    delay.clarity = peak / rms;
    delay.inverted = rec[best].real() < 0;
    double shift = 0;
    if (best > 0 && best + 1 < lags) {
        const double left = std::abs(rec[best - 1].real());
        const double right = std::abs(rec[best + 1].real());
        const double curvature = left - 2.0 * peak + right;
        shift = curvature < 0 ? std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
    }
    delay.refined_samples = static_cast<double>(best) + shift;
    delay.seconds = delay.refined_samples / sampleRate;
    return delay;
}

}  // namespace toneprobe::measure
