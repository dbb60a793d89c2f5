#include "spectral_figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "windows.hpp"

namespace toneprobe::measure::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kBandBins = kHalfFrame;  // bins 0 ... 2047

// The offset of the tone from bin m toward its stronger neighbour under the
// Hann window, in bins: delta = (2 |H[n]| - |H[m]|) / (|H[m]| + |H[n]|),
// exact for a lone tone, held between the two bins; 0 when both are 0.
double hann_refinement(const PaddedSpectrum& spectrum, std::uint32_t m) {
    const auto bin = static_cast<std::ptrdiff_t>(m);
    const double centre = hann_magnitude(spectrum, bin);
    const double left = hann_magnitude(spectrum, bin - 1);
    const double right = hann_magnitude(spectrum, bin + 1);
    const bool towardRight = right >= left;
    const double neighbour = towardRight ? right : left;
    const double sum = centre + neighbour;
    if (!(sum > 0.0)) {
        return 0.0;
    }
    const double delta = std::clamp((2.0 * neighbour - centre) / sum, 0.0, 1.0);
    return towardRight ? delta : -delta;
}

// Bins of the band handed to components, each bin to the first that asks.
class BinClaims {
public:
    explicit BinClaims(std::span<const double, kBandBins> power) : power_(power) {}

    // Claims the free bins b of the band with |b - centre| < 4, the main
    // lobe, and returns their summed power.
    double claim_lobe(double centre) {
        // The lowest integer above centre - 4 and the highest below centre + 4.
        const double low = std::max(0.0, std::floor(centre - kLobeHalfWidthBins) + 1.0);
        const double high = std::min(static_cast<double>(kBandBins - 1), std::ceil(centre + kLobeHalfWidthBins) - 1.0);
        if (low > high) {
            return 0.0;
        }
        return claim(static_cast<std::size_t>(low), static_cast<std::size_t>(high));
    }

    // Claims the free bins of first ... last and returns their summed power.
    double claim(std::size_t first, std::size_t last) {
        double sum = 0.0;
        for (std::size_t b = first; b <= last; ++b) {
            if (!taken_[b]) {
                taken_[b] = true;
                sum += power_[b];
            }
        }
        return sum;
    }

    // The mean power of the bins nobody claimed (there are always some: the
    // components and the skirt take at most 4 + 24 + 9 * 8 of the 2048 bins).
    double mean_unclaimed() const {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t b = 0; b < kBandBins; ++b) {
            sum += taken_[b] ? 0.0 : power_[b];
            count += taken_[b] ? 0u : 1u;
        }
        return sum / static_cast<double>(count);
    }

private:
    std::span<const double, kBandBins> power_;
    std::array<bool, kBandBins> taken_{};
};

// numerator / denominator, with x / 0 = +infinity and 0 / 0 = 0.
double ratio(double numerator, double denominator) {
    if (denominator > 0.0) {
        return numerator / denominator;
    }
    return numerator > 0.0 ? kInfinity : 0.0;
}

double power_db(double powerRatio) { return 10.0 * std::log10(powerRatio); }

std::uint32_t strongest_bin(std::span<const double, kBandBins> power) {
    std::uint32_t best = kDcLobeBins;
    for (std::uint32_t b = kDcLobeBins + 1; b < kBandBins; ++b) {
        if (power[b] > power[best]) {
            best = b;
        }
    }
    return best;
}

}  // namespace

void spectral_figures(PaddedSpectrum& spectrum, std::uint32_t sampleRate, Figures& figures) {
    spectrum.re[PaddedSpectrum::kPad] = 0.0;  // the mean removed: bin 0 of the unwindowed transform
    spectrum.im[PaddedSpectrum::kPad] = 0.0;

    std::array<double, kBandBins> power;
    blackman_harris_powers(spectrum, power);

    const std::uint32_t m = strongest_bin(power);
    const double centre = static_cast<double>(m) + hann_refinement(spectrum, m);
    figures.fundamental_bin = m;
    figures.frequency_hz = centre * static_cast<double>(sampleRate) / static_cast<double>(kFrameLength);

    // A bin belongs to one component at most: the fundamental first, then
    // the DC lobe, then the harmonics from the second up.
    BinClaims claims(power);
    const double fundamental = claims.claim_lobe(centre);
    claims.claim(0, kDcLobeBins - 1);
    double harmonics = 0.0;
    unsigned counted = 0;
    for (unsigned h = 2; h <= kHighestHarmonic; ++h) {
        const double harmonicCentre = centre * h;
        if (harmonicCentre + kLobeHalfWidthBins <= static_cast<double>(kBandBins)) {
            harmonics += claims.claim_lobe(harmonicCentre);
            ++counted;
        } else {
            claims.claim_lobe(harmonicCentre);  // cut by the band's edge: neither counted nor noise
        }
    }
    // The fundamental's skirt: its side lobes leak more than an 80 dB SNR
    // can bear into the bins next to its lobe, so those bins are not noise.
    const double skirtLow = std::max(0.0, std::floor(centre - kSkirtHalfWidthBins) + 1.0);
    const double skirtHigh = std::min(static_cast<double>(kBandBins - 1), std::ceil(centre + kSkirtHalfWidthBins) - 1.0);
    claims.claim(static_cast<std::size_t>(skirtLow), static_cast<std::size_t>(skirtHigh));
    const double noise = claims.mean_unclaimed() * static_cast<double>(kBandBins);

    figures.harmonics_counted = counted;
    if (counted > 0) {
        figures.thd_db = power_db(ratio(harmonics, fundamental));
        figures.thd_percent = 100.0 * std::sqrt(ratio(harmonics, fundamental));
    } else {
        figures.thd_db = -kInfinity;
        figures.thd_percent = 0.0;
    }
    figures.thdn_db = power_db(ratio(harmonics + noise, fundamental));
    figures.snr_db = power_db(ratio(fundamental, noise));
}

}  // namespace toneprobe::measure::detail
