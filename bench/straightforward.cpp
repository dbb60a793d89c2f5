/*
 * Computes the two frame analyses with plain loops. Both entries take the same path: the frame
 * loses its DC level and is multiplied by the window, is transformed in place over 4096 points,
 * and its lower 2048 bins become integer powers whose peak is searched. The window table is built
 * once and shared. The frequency-reporting entry also keeps its spectrum in a static buffer, so
 * calls to it must not overlap.
 */
#include "straightforward.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace toneprobe::bench {
namespace {

constexpr std::uint32_t kFrame = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kBins = TONEPROBE_REPORTED_BINS;

struct Window {
    float values[kFrame];
    Window() {
        for (std::uint32_t n = 0; n < kFrame; ++n) {
            // Each coefficient is rounded to four decimals and read back as text: 0.5 gives q =
            // 5000, then "0.5000". Using v directly would change the low bits of every later
            // result.
            const double v = 0.5 * (1.0 - std::cos(2.0 * 3.141592653589793 * n / (kFrame - 1)));
            const long q = std::lround(v * 10000.0);
            char text[32];
            std::snprintf(text, sizeof text, "%ld.%04ld", q / 10000, q % 10000);
            values[n] = std::strtof(text, nullptr);  // the float nearest the decimal
        }
    }
};

void windowed_frame(const std::int16_t* frame, ComplexFloat* spectrum) {
    std::int32_t sum = 0;
    for (std::uint32_t n = 0; n < kFrame; ++n) {
        sum += frame[n];
    }
    // The shift floors, so a sum of -1 gives a mean of -1, not 0. The sum itself fits: 4096 *
    // 32768 is 2^27.
    const std::int32_t mean = sum >> 12;
    const float* window = hann_window();
    for (std::uint32_t n = 0; n < kFrame; ++n) {
        spectrum[n] = ComplexFloat{window[n] * static_cast<float>(frame[n] - mean), 0.0f};
    }
}

// Squaring in unsigned arithmetic keeps negative parts right modulo 2^32: -1 shifts to -1, becomes
// 4294967295, and its square wraps to 1.
std::uint32_t power_of(ComplexFloat bin) {
    const auto a = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lroundf(bin.re)) >> 12);
    const auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lroundf(bin.im)) >> 12);
    return a * a + b * b;
}

}  // namespace

const float* hann_window() {
    static const Window window;
    return window.values;
}

void straightforward_fft(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size == 0) {
        return;
    }
    const std::uint32_t size = 1u << log2Size;
    for (std::uint32_t s = 1; s <= log2Size; ++s) {
        const std::uint32_t span = size >> (s - 1);
        const std::uint32_t half = span / 2;
        const double theta = 3.1415926535 / half;
        const float wr = static_cast<float>(std::cos(theta));
        const float wi = static_cast<float>(std::sin(theta));
        float ur = 1.0f;
        float ui = 0.0f;
        for (std::uint32_t j = 0; j < half; ++j) {
            for (std::uint32_t i = j; i < size; i += span) {
                const std::uint32_t p = i + half;
                const float tr = data[i].re - data[p].re;
                const float ti = data[i].im - data[p].im;
                data[i].re = data[i].re + data[p].re;
                data[i].im = data[i].im + data[p].im;
                data[p].re = ur * tr - ui * ti;
                data[p].im = ur * ti + ui * tr;
            }
            // Turns the twiddle by -theta. Both parts need the old ur and ui, hence the
            // temporaries. Rounding errors build up along j, so computing each twiddle afresh
            // would give other bits.
            const float nr = ur * wr + ui * wi;
            const float ni = ui * wr - ur * wi;
            ur = nr;
            ui = ni;
        }
    }
    // i and j count from 1, and j - 1 is i - 1 with its bits reversed; for size 8, i = 2 meets j =
    // 5 and swaps elements 1 and 4. Stopping before i = size matters: there k would reach 0 and
    // the inner loop would never end.
    std::uint32_t j = 1;
    for (std::uint32_t i = 1; i < size; ++i) {
        if (i < j) {
            std::swap(data[i - 1], data[j - 1]);
        }
        std::uint32_t k = size / 2;
        while (j > k) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

void straightforward_apply_fft(const std::int16_t* frame, ComplexFloat* spectrum, PeakBins* peak,
                               std::uint32_t* power) {
    windowed_frame(frame, spectrum);
    straightforward_fft(spectrum, 12);
    std::uint32_t bin = 0;
    std::uint32_t best = 0;
    for (std::uint32_t k = 0; k < kBins; ++k) {
        power[k] = power_of(spectrum[k]);
        // Bin 0 gets a power but cannot win; if the others are all 0, both reported bins are 0.
        if (k > 0 && power[k] > best) {
            best = power[k];
            bin = k;
        }
    }
    peak->fundamentalBin = bin;
    peak->secondBin = 2 * bin;
}

void straightforward_apply_fft256(std::uint32_t sampleRate, const std::int16_t* frame,
                                  HarmonicFreqs* freqs, HarmonicPowers* powers) {
    static ComplexFloat work[kFrame];
    std::uint32_t power[kFrame];
    // The zeroed upper half lets 2 * bin, at most 4094, be read without a test.
    std::memset(power, 0, sizeof power);
    windowed_frame(frame, work);
    straightforward_fft(work, 12);
    for (std::uint32_t k = 0; k < kBins; ++k) {
        power[k] = power_of(work[k]);
    }
    std::uint32_t bin = 0;
    std::uint32_t best = power[0];
    for (std::uint32_t k = 1; k < kBins; ++k) {
        if (power[k] > best) {
            best = power[k];
            bin = k;
        }
    }
    const float f = static_cast<float>(sampleRate) / 4096.0f * static_cast<float>(bin);
    // Converting a float of 2^32 or more to uint32_t is undefined, so it is clamped. Harmonics are
    // derived before truncation: at 48000 Hz bin 86 is 1007.8125, giving 1007 and 2015.
    const auto hz = [](float x) { return x >= 4294967296.0f ? 4294967295u : static_cast<std::uint32_t>(x); };
    freqs->fundamental = hz(f);
    freqs->second = hz(f + f);
    freqs->third = hz(f * 3.0f);
    powers->fundamental = best;
    powers->second = power[2 * bin];
    powers->third = 3 * bin < kFrame ? power[3 * bin] : 0;
}

}  // namespace toneprobe::bench
