// The correlation of 16-bit samples with a kernel too long to transform
// whole, c[n] = sum over k < K of y[n + k] h[k], computed by partitions:
// the kernel in parts of P samples, each part's correlation with 2P
// samples of y taken through one transform of 2P points and summed in the
// spectrum, P lags at a time.  Only one part's spectrum, one stretch of y's
// and their sum are held, so memory follows P, not K: each block of lags
// transforms every part afresh, which costs twice the transforms a held
// set of parts would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "real_fft.hpp"

namespace toneprobe::measure::detail {

class PartitionedCorrelator {
public:
    // Writes h[from ... from + part.size() - 1] into part (0 past the kernel's end).
    using KernelPart = std::function<void(std::size_t from, std::span<double> part)>;
    // Writes y[from ... from + part.size() - 1] into part (within the signal).
    using SignalPart = std::function<void(std::size_t from, std::span<double> part)>;

    // P a power of two, 4 or more.
    PartitionedCorrelator(std::size_t kernelLength, std::size_t partition);

    std::size_t partition() const { return partition_; }

    // c[first ... first + count - 1] into out, y[i] being samples[i] and 0
    // outside them (so lags before 0 see zeros), each value the sum of the
    // parts' inverse transforms divided by 2P.
    void correlate(std::span<const std::int16_t> samples, std::int64_t first, std::size_t count,
                   const KernelPart& kernel, double* out) const;
    // The same of a signal of `length` samples made part by part.
    void correlate(std::size_t length, const SignalPart& signal, std::int64_t first, std::size_t count,
                   const KernelPart& kernel, double* out) const;

private:
    std::size_t kernelLength_;
    std::size_t partition_;
    RealTransform transform_;  // 2P points
};

}  // namespace toneprobe::measure::detail
