// The figures of one frame: the level figures from the samples, exact in
// 64-bit integers up to the final division, and the spectral ones from one
// double-precision transform.
#include "figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "spectral_figures.hpp"
#include "portable_math.hpp"

namespace toneprobe::measure {
namespace {

constexpr double kFullScaleSineMeanSquare = kFullScale * kFullScale / 2.0;

void level_figures(std::span<const std::int16_t, kFrameLength> frame, Figures& figures) {
    std::int64_t sum = 0;
    std::int64_t sumOfSquares = 0;
    int peak = 0;
    std::uint32_t clipped = 0;
    for (const std::int16_t sample : frame) {
        const int value = sample;
        sum += value;
        sumOfSquares += value * value;
        peak = std::max(peak, std::abs(value));
        clipped += (value == -32768 || value == 32767) ? 1u : 0u;
    }
    constexpr auto kLength = static_cast<std::int64_t>(kFrameLength);
    // 4096^2 times the variance: at most 2^54, exact in int64.
    const std::int64_t scaledVariance = kLength * sumOfSquares - sum * sum;
    const double meanSquare = static_cast<double>(scaledVariance) / static_cast<double>(kLength * kLength);

    figures.dc_offset = static_cast<double>(sum) / static_cast<double>(kLength);
    figures.level_dbfs = 10.0 * detail::portable_log10(meanSquare / kFullScaleSineMeanSquare);
    figures.peak_dbfs = 20.0 * detail::portable_log10(static_cast<double>(peak) / kFullScale);
    figures.clipped_samples = clipped;
}

}  // namespace

Figures compute_figures(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate) {
    Figures figures;
    level_figures(frame, figures);
    detail::spectral_figures(frame, sampleRate, figures);
    return figures;
}

}  // namespace toneprobe::measure
