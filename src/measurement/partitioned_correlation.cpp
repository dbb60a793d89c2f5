/*
 * Computes a long correlation one block of P lags at a time. For each block it walks the kernel's
 * parts, multiplies each part's spectrum by that of the matching signal stretch, adds the products
 * up and inverts the sum once. The 16-bit overload only wraps its samples in a callback for the
 * general one. Working buffers belong to the call, so the object itself is not changed.
 */
#include "partitioned_correlation.hpp"

#include <algorithm>
#include <vector>

namespace toneprobe::measure::detail {

PartitionedCorrelator::PartitionedCorrelator(std::size_t kernelLength, std::size_t partition)
    : kernelLength_(kernelLength), partition_(partition), transform_(2 * partition) {}

void PartitionedCorrelator::correlate(std::span<const std::int16_t> samples, std::int64_t first, std::size_t count,
                                      const KernelPart& kernel, double* out) const {
    const auto signal = [&](std::size_t from, std::span<double> part) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(from), part.size(), part.begin());
    };
    correlate(samples.size(), signal, first, count, kernel, out);
}

void PartitionedCorrelator::correlate(std::size_t length, const SignalPart& signal, std::int64_t first,
                                      std::size_t count, const KernelPart& kernel, double* out) const {
    const std::size_t p = partition_;
    const std::size_t bins = p + 1;
    const auto size = static_cast<std::int64_t>(length);
    const double scale = 1.0 / static_cast<double>(2 * p);
    std::vector<double> part(p);
    std::vector<double> y(2 * p);
    std::vector<double> partRe(bins), partIm(bins), yRe(bins), yIm(bins), sumRe(bins), sumIm(bins);
    for (std::size_t done = 0; done < count; done += p) {
        const std::int64_t lag = first + static_cast<std::int64_t>(done);
        // The inverse transform below leaves the previous block's lags in these buffers, so they
        // must be cleared for each block.
        std::fill(sumRe.begin(), sumRe.end(), 0.0);
        std::fill(sumIm.begin(), sumIm.end(), 0.0);
        for (std::size_t from = 0; from < kernelLength_; from += p) {
            // y[lag + from ... lag + from + 2P - 1], zeros outside the samples.
            const std::int64_t start = lag + static_cast<std::int64_t>(from);
            // With P = 4 and start = -3 in a long signal, begin is 0 and end is 5: five samples,
            // placed after three zeros.
            const std::int64_t begin = std::max<std::int64_t>(start, 0);
            const std::int64_t end = std::min<std::int64_t>(start + static_cast<std::int64_t>(2 * p), size);
            if (begin >= end) {
                continue;
            }
            kernel(from, part);
            if (std::all_of(part.begin(), part.end(), [](double value) { return value == 0.0; })) {
                continue;  // a part weighted to nothing adds nothing
            }
            transform_.forward(std::span<const double>(part), 0, partRe.data(), partIm.data());
            // Only the front of y is viewed, so values left from a longer stretch are never read.
            const std::span<double> stretch(y.data(), static_cast<std::size_t>(end - begin));
            signal(static_cast<std::size_t>(begin), stretch);
            transform_.forward(std::span<const double>(stretch), static_cast<std::size_t>(begin - start), yRe.data(),
                               yIm.data());
            // Y conj(H): the correlation's spectrum.
            for (std::size_t b = 0; b < bins; ++b) {
                sumRe[b] += yRe[b] * partRe[b] + yIm[b] * partIm[b];
                sumIm[b] += yIm[b] * partRe[b] - yRe[b] * partIm[b];
            }
        }
        transform_.inverse(sumRe.data(), sumIm.data());
        // Just the first P of the 2P results are kept: lag j reaches sample j + P - 1 at most, so
        // these never wrap round. The last block may be shorter, as 10 lags with P = 4 come out as
        // 4, 4 and 2.
        const std::size_t lags = std::min(p, count - done);
        for (std::size_t j = 0; j < lags; ++j) {
            // Even lags lie in the real array and odd ones, negated, in the imaginary: lag 2 is
            // sumRe[1], lag 3 is -sumIm[1].
            out[done + j] = (j % 2 == 0 ? sumRe[j / 2] : -sumIm[j / 2]) * scale;
        }
    }
}

}  // namespace toneprobe::measure::detail
