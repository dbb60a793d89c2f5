// The double-precision transform the figures are read from: the 4096-point
// DFT of one real frame, X[b] = sum x[n] e^(-2 pi i n b / 4096), unscaled,
// bins 0 ... 2048, computed as one 2048-point complex transform of the
// even and odd samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "figures.hpp"

namespace toneprobe::measure::detail {

inline constexpr std::size_t kHalfFrame = kFrameLength / 2;  // 2048: bins 0 ... 2048, Nyquist last

// Bins 0 ... 2048 with three mirrored bins on each side, X[-b] = conj X[b]
// and X[2048 + b] = conj X[2048 - b], so that a window applied as a short
// convolution over neighbouring bins reads every bin it needs from arrays.
struct PaddedSpectrum {
    static constexpr std::ptrdiff_t kPad = 4;  // one more than the widest window needs, for alignment
    static constexpr std::ptrdiff_t kWidestTap = 3;
    alignas(64) std::array<double, kHalfFrame + 8> re;
    alignas(64) std::array<double, kHalfFrame + 8> im;

    // Bin b for -3 <= b <= 2051.
    double real(std::ptrdiff_t b) const { return re[static_cast<std::size_t>(b + kPad)]; }
    double imag(std::ptrdiff_t b) const { return im[static_cast<std::size_t>(b + kPad)]; }
    const double* real_bins() const { return re.data() + kPad; }  // [b] is bin b, -3 <= b <= 2051
    const double* imag_bins() const { return im.data() + kPad; }
};

// Transforms one frame, each sample converted to double exactly, and fills
// the mirrored bins.  No allocation; the tables are made once, on first use,
// thread-safely.  Instantiated for 16-bit and double samples.
template <typename Sample>
void real_fft(std::span<const Sample, kFrameLength> frame, PaddedSpectrum& spectrum);

}  // namespace toneprobe::measure::detail
