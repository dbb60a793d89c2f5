#include "partitioned_deconvolution.hpp"

#include <algorithm>
#include <bit>
#include <tuple>

#include "band_mask.hpp"
#include "partitioned_correlation.hpp"
#include "portable_math.hpp"

namespace toneprobe::measure::detail {
namespace {

constexpr std::size_t kLongestPartition = std::size_t{1} << 17;

// f(k) = F1 e^(k / (R L)), the frequency sample k of the sweep sounds.
double frequency_at(const SweepShape& shape, double k) {
    return shape.f1_hz * portable_exp(k / (static_cast<double>(shape.sample_rate) * shape.rate_l));
}

// 4 f / (A^2 R^2 L): 1 / |X|^2 at the frequency sample k sounds.
double inverse_power_at(const SweepShape& shape, double k) {
    const double rate = static_cast<double>(shape.sample_rate);
    return 4.0 * frequency_at(shape, k) / (shape.amplitude * shape.amplitude * rate * rate * shape.rate_l);
}

// The lift that turns the fade-in's rise e(k) into one over half its
// length: e(min(2k, fade-in)) / e(k), at most 4; 1 past the fade-in.
double fade_lift_at(const SweepShape& shape, double k) {
    const double fadeIn = static_cast<double>(shape.fade_in_samples);
    const double envelope = sweep_envelope(shape, k);
    return k >= fadeIn ? 1.0 : envelope > 0 ? sweep_envelope(shape, std::min(2.0 * k, fadeIn)) / envelope : 0.0;
}

// h[k] = A x[k] lift(k) / |X(f(k))|^2, in single precision, weighted by B
// over bandFromHz ... F2 at f(k) when bandFromHz is above 0.
std::vector<float> inverse_filter(const SweepShape& shape, std::size_t part, double bandFromHz) {
    std::vector<float> filter(shape.sweep_samples);
    std::vector<double> sweep(part);
    for (std::size_t from = 0; from < filter.size(); from += part) {
        heard_sweep_part(shape, 0.0, from, sweep);
        for (std::size_t i = 0; i < part && from + i < filter.size(); ++i) {
            const double k = static_cast<double>(from + i);
            const double band = bandFromHz > 0 ? band_mask(frequency_at(shape, k), bandFromHz, shape.f2_hz) : 1.0;
            const double lifted = band * shape.amplitude * sweep[i] * fade_lift_at(shape, k);
            filter[from + i] = static_cast<float>(lifted * inverse_power_at(shape, k));
        }
    }
    return filter;
}

// The blocks of lags start at whole multiples of P, so that a lag reads
// the same bits in every stretch that holds it.
template <typename Signal>  // the recording's samples, or the signal's length and parts
DeconvolvedStretch deconvolve(const PartitionedCorrelator& correlator, const Signal& signal, Stretch stretch,
                              const PartitionedCorrelator::KernelPart& kernel) {
    DeconvolvedStretch result;
    result.first = stretch.from;
    result.values.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, stretch.to - stretch.from)));
    const auto p = static_cast<std::int64_t>(correlator.partition());
    std::vector<double> block(correlator.partition());
    const std::int64_t aligned = stretch.from >= 0 ? stretch.from / p * p : -((-stretch.from + p - 1) / p) * p;
    for (std::int64_t lag = aligned; lag < stretch.to; lag += p) {
        std::apply([&](const auto&... y) { correlator.correlate(y..., lag, block.size(), kernel, block.data()); },
                   signal);
        for (std::int64_t n = std::max(lag, stretch.from); n < std::min(lag + p, stretch.to); ++n) {
            result.values[static_cast<std::size_t>(n - stretch.from)] =
                static_cast<float>(block[static_cast<std::size_t>(n - lag)]);
        }
    }
    return result;
}

}  // namespace

std::size_t sweep_partition(const SweepShape& shape) {
    return std::min(kLongestPartition, std::bit_ceil(shape.sweep_samples));
}

namespace {

template <typename Signal>
DeconvolvedStretch deconvolve_with_filter(const SweepShape& shape, const Signal& signal, Stretch stretch,
                                          double bandFromHz) {
    const std::size_t part = sweep_partition(shape);
    const std::vector<float> filter = inverse_filter(shape, part, bandFromHz);
    const PartitionedCorrelator correlator(filter.size(), part);
    return deconvolve(correlator, signal, stretch, [&](std::size_t from, std::span<double> out) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = from + i < filter.size() ? static_cast<double>(filter[from + i]) : 0.0;
        }
    });
}

}  // namespace

DeconvolvedStretch deconvolve_by_partitions(const SweepShape& shape, std::span<const std::int16_t> recording,
                                            Stretch stretch, double bandFromHz) {
    return deconvolve_with_filter(shape, std::tuple(recording), stretch, bandFromHz);
}

DeconvolvedStretch deconvolve_stimulus_by_partitions(const SweepShape& shape, Stretch stretch) {
    // The sweep as played, unrounded, at the recording's scale, made part by part.
    const PartitionedCorrelator::SignalPart sweep = [&](std::size_t from, std::span<double> part) {
        heard_sweep_part(shape, 0.0, from, part);
        for (double& value : part) {
            value *= shape.amplitude;
        }
    };
    return deconvolve_with_filter(shape, std::tuple(shape.sweep_samples, sweep), stretch, 0.0);
}

double divided_noise_power(const SweepShape& shape, double hz, double stimulusReading) {
    // The sample sounding hz: R L ln(hz / F1).
    const double k = static_cast<double>(shape.sample_rate) * shape.rate_l * portable_log(hz / shape.f1_hz);
    return fade_lift_at(shape, k) * inverse_power_at(shape, k) / stimulusReading;
}

}  // namespace toneprobe::measure::detail
