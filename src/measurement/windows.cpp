/*
 * Applies a window after the transform, by weighting each bin with its neighbours, so the same
 * spectrum can serve both windows.
 */
#include "windows.hpp"

#include <cmath>

namespace toneprobe::measure::detail {

void blackman_harris_powers(const PaddedSpectrum& spectrum, std::span<double, kHalfFrame> power) {
    const double c0 = kBlackmanHarris[0];
    // A cosine term splits evenly between the bins on either side, hence the halves.
    const double c1 = 0.5 * kBlackmanHarris[1];
    const double c2 = 0.5 * kBlackmanHarris[2];
    const double c3 = 0.5 * kBlackmanHarris[3];
    const double* re = spectrum.real_bins();
    const double* im = spectrum.imag_bins();
    for (std::size_t b = 0; b < kHalfFrame; ++b) {
        // Bins b - 3 ... b + 3 lie at re[b - 3] ... re[b + 3]: the mirrors
        // before bin 0 are addressable through the padding.
        const double* r = re + b;
        const double* i = im + b;
        // The last bin, 2047, reads up to bin 2050, so the spectrum must be addressable past its
        // end as well.
        const double wr = c0 * r[0] - c1 * (r[-1] + r[1]) + c2 * (r[-2] + r[2]) - c3 * (r[-3] + r[3]);
        const double wi = c0 * i[0] - c1 * (i[-1] + i[1]) + c2 * (i[-2] + i[2]) - c3 * (i[-3] + i[3]);
        power[b] = wr * wr + wi * wi;
    }
}

double hann_magnitude(const PaddedSpectrum& spectrum, std::ptrdiff_t bin) {
    const double c0 = kHann[0];
    const double c1 = 0.5 * kHann[1];
    // A spectrum of 1 at bin 0 and 0 elsewhere gives 0.5 at bin 0 and 0.25 at bin 1.
    const double wr = c0 * spectrum.real(bin) - c1 * (spectrum.real(bin - 1) + spectrum.real(bin + 1));
    const double wi = c0 * spectrum.imag(bin) - c1 * (spectrum.imag(bin - 1) + spectrum.imag(bin + 1));
    return std::sqrt(wr * wr + wi * wi);
}

}  // namespace toneprobe::measure::detail
