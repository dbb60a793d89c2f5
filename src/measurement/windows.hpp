// The two windows of the figures, applied to an unwindowed spectrum.  A
// periodic cosine-sum window w[n] = a0 - a1 cos(2 pi n / 4096)
// + a2 cos(4 pi n / 4096) - a3 cos(6 pi n / 4096) multiplies the frame; in
// the spectrum that is the short convolution
//   Xw[b] = a0 X[b] - a1/2 (X[b-1] + X[b+1]) + a2/2 (X[b-2] + X[b+2]) - a3/2 (X[b-3] + X[b+3]),
// exact, so one transform serves both windows.
#pragma once

#include <cstddef>
#include <span>

#include "real_fft.hpp"

namespace toneprobe::measure::detail {

// The 4-term Blackman-Harris window: highest side lobe -92 dB, main lobe
// +/-4 bins.
inline constexpr double kBlackmanHarris[4] = {0.35875, 0.48829, 0.14128, 0.01168};
// The Hann window: 0.5 - 0.5 cos(2 pi n / 4096).
inline constexpr double kHann[2] = {0.5, 0.5};

// |Xw[b]|^2 under the Blackman-Harris window for bins 0 ... 2047.
void blackman_harris_powers(const PaddedSpectrum& spectrum, std::span<double, kHalfFrame> power);

// |Xw[b]| under the Hann window, for -2 <= bin <= 2050.
double hann_magnitude(const PaddedSpectrum& spectrum, std::ptrdiff_t bin);

}  // namespace toneprobe::measure::detail
