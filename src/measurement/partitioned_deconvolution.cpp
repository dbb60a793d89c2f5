#include "partitioned_deconvolution.hpp"

#include <algorithm>
#include <bit>

#include "band_mask.hpp"
#include "partitioned_correlation.hpp"
#include "portable_math.hpp"

namespace toneprobe::measure::detail {
namespace {

constexpr std::size_t kLongestPartition = std::size_t{1} << 18;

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

// h[k] = A x[k] lift(k) / |X(f(k))|^2, in single precision.
std::vector<float> inverse_filter(const SweepShape& shape, std::size_t part) {
    std::vector<float> filter(shape.sweep_samples);
    std::vector<double> sweep(part);
    for (std::size_t from = 0; from < filter.size(); from += part) {
        heard_sweep_part(shape, 0.0, from, sweep);
        for (std::size_t i = 0; i < part && from + i < filter.size(); ++i) {
            const double k = static_cast<double>(from + i);
            filter[from + i] = static_cast<float>(shape.amplitude * sweep[i] * fade_lift_at(shape, k) * inverse_power_at(shape, k));
        }
    }
    return filter;
}

DeconvolvedStretch deconvolve(const PartitionedCorrelator& correlator, std::span<const std::int16_t> recording,
                              Stretch stretch, const PartitionedCorrelator::KernelPart& kernel) {
    DeconvolvedStretch result;
    result.first = stretch.from;
    const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, stretch.to - stretch.from));
    std::vector<double> block(correlator.partition());
    result.values.resize(count);
    for (std::size_t done = 0; done < count; done += block.size()) {
        const std::size_t lags = std::min(block.size(), count - done);
        correlator.correlate(recording, stretch.from + static_cast<std::int64_t>(done), lags, kernel, block.data());
        std::transform(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(lags),
                       result.values.begin() + static_cast<std::ptrdiff_t>(done),
                       [](double value) { return static_cast<float>(value); });
    }
    return result;
}

}  // namespace

std::size_t sweep_partition(const SweepShape& shape) {
    return std::min(kLongestPartition, std::bit_ceil(shape.sweep_samples));
}

PartitionedDeconvolution deconvolve_by_partitions(const SweepShape& shape, std::span<const std::int16_t> recording,
                                                  Stretch orders, Stretch highOrders, double highEdge) {
    const std::size_t part = sweep_partition(shape);
    const std::vector<float> filter = inverse_filter(shape, part);
    const PartitionedCorrelator correlator(filter.size(), part);
    const auto filter_part = [&](std::size_t from, std::span<double> out) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = from + i < filter.size() ? static_cast<double>(filter[from + i]) : 0.0;
        }
    };
    const auto high_part = [&](std::size_t from, std::span<double> out) {
        filter_part(from, out);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] *= band_mask(frequency_at(shape, static_cast<double>(from + i)), highEdge, shape.f2_hz);
        }
    };
    PartitionedDeconvolution result;
    result.orders = deconvolve(correlator, recording, orders, filter_part);
    result.highOrders = deconvolve(correlator, recording, highOrders, high_part);
    return result;
}

double inverse_filter_power(const SweepShape& shape, double hz) {
    // The sample sounding hz: R L ln(hz / F1).
    const double k = static_cast<double>(shape.sample_rate) * shape.rate_l * portable_log(hz / shape.f1_hz);
    const double lifted = fade_lift_at(shape, k) * sweep_envelope(shape, k);
    return lifted * lifted * inverse_power_at(shape, k);
}

}  // namespace toneprobe::measure::detail
