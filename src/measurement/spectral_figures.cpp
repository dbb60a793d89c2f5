#include "spectral_figures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "real_fft.hpp"
#include "sine_fit.hpp"
#include "windows.hpp"
#include "portable_math.hpp"

namespace toneprobe::measure::detail {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::size_t kBandBins = kHalfFrame;  // bins 0 ... 2047
constexpr double kNeighbourNearestBins = 0.5;  // a neighbour of the tone lies this far from it at least
// A neighbour the joint fit leaves nearer the tone than this is no
// component of its own (a spur 1 bin away ends 1.00 bins away; a fade's
// spread ends 0.91 bins away or nearer).
constexpr double kNeighbourResolvedBins = 0.95;
constexpr double kNeighbourOverMedian = 20.0;   // 13 dB: what a neighbour's bin stands above the median bin
// Harmonics above the tenth leave at least half the band to the noise.
constexpr std::size_t kMostBinsClaimed = kBandBins / 2;

using BandPowers = std::array<double, kBandBins>;

// The Blackman-Harris powers of the frame's spectrum with its mean removed
// (bin 0 of the unwindowed transform set to zero); `spectrum` keeps that
// transform.
void band_powers(std::span<const double, kFrameLength> x, PaddedSpectrum& spectrum, BandPowers& power) {
    real_fft(x, spectrum);
    spectrum.re[PaddedSpectrum::kPad] = 0.0;
    spectrum.im[PaddedSpectrum::kPad] = 0.0;
    blackman_harris_powers(spectrum, power);
}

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

// The strongest bin of first ... last (ties: the lowest).
std::uint32_t strongest_bin(const BandPowers& power, std::uint32_t first, std::uint32_t last) {
    std::uint32_t best = first;
    for (std::uint32_t b = first + 1; b <= last; ++b) {
        if (power[b] > power[best]) {
            best = b;
        }
    }
    return best;
}

// The median of the powers of bins 4 ... 2047 (the upper of the middle two).
double median_band_power(const BandPowers& power) {
    std::array<double, kBandBins - kDcLobeBins> sorted;
    std::copy(power.begin() + kDcLobeBins, power.end(), sorted.begin());
    const auto middle = sorted.begin() + sorted.size() / 2;
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

// The lowest integer above `low` and the highest below `high`, within the band.
double first_bin_above(double low) { return std::max(0.0, std::floor(low) + 1.0); }
double last_bin_below(double high) { return std::min(static_cast<double>(kBandBins - 1), std::ceil(high) - 1.0); }

// The tone's neighbours: on each side, the strongest bin b of the residual
// (the frame minus the fitted tone) with 0.5 <= |b - c| < 12 and b >= 4,
// when it stands 13 dB above the residual's median bin (so that a peak of
// the noise is not one), refined under the Hann window and kept when it
// stays on its side at least 0.5 bins away.
std::size_t neighbours(const PaddedSpectrum& residual, const BandPowers& power, double centre,
                       std::span<double, kMaxSinusoids - 1> bins) {
    const double dcLobeEnd = static_cast<double>(kDcLobeBins);
    const double bandEnd = static_cast<double>(kBandBins - 1);
    const double below[] = {std::max(dcLobeEnd, std::floor(centre - kNeighbourFarthestBins) + 1.0),
                            std::min(bandEnd, std::floor(centre - kNeighbourNearestBins))};
    const double above[] = {std::max(dcLobeEnd, std::ceil(centre + kNeighbourNearestBins)),
                            std::min(bandEnd, std::ceil(centre + kNeighbourFarthestBins) - 1.0)};
    const double threshold = kNeighbourOverMedian * median_band_power(power);
    std::size_t found = 0;
    for (const double side : {-1.0, 1.0}) {
        const double* range = side < 0 ? below : above;
        if (range[0] > range[1]) {
            continue;
        }
        const std::uint32_t b =
            strongest_bin(power, static_cast<std::uint32_t>(range[0]), static_cast<std::uint32_t>(range[1]));
        if (!(power[b] > threshold)) {
            continue;
        }
        const double distance = side * (static_cast<double>(b) + hann_refinement(residual, b) - centre);
        if (distance >= kNeighbourNearestBins && distance < kNeighbourFarthestBins) {
            bins[found++] = centre + side * distance;
        }
    }
    return found;
}

// The tone fitted together with its neighbours (bins: the tone's, then
// theirs).  A neighbour the fit leaves nearer than 0.95 bins to the tone is
// no component of its own: within a bin a second sinusoid stands for the
// tone's own slow change over the frame, a fade or a drift, which spreads
// the tone just beside it.  The tone is so fitted again without such
// neighbours; and kept as it was fitted alone when no neighbour is left, or
// when a neighbour comes out stronger than the tone (the fit took the tone
// for something else).
SineFit fit_with_neighbours(std::span<const double, kFrameLength> x, const SineFit& alone,
                            std::array<double, kMaxSinusoids> bins, std::size_t count) {
    while (count > 1) {
        const SineFit fit = fit_sinusoids(x, std::span<const double>(bins.data(), count));
        const Sinusoid& tone = fit.sinusoids[0];
        std::size_t kept = 1;
        bool toneStrongest = true;
        for (std::size_t s = 1; s < count; ++s) {
            const Sinusoid& neighbour = fit.sinusoids[s];
            if (std::fabs(neighbour.bin - tone.bin) >= kNeighbourResolvedBins) {
                bins[kept++] = bins[s];
            }
            toneStrongest = toneStrongest && neighbour.amplitude_squared() < tone.amplitude_squared();
        }
        if (kept == count) {
            return toneStrongest ? fit : alone;
        }
        count = kept;
    }
    return alone;
}

// Bins of the band handed to components, each bin to the first that asks.
class BinClaims {
public:
    explicit BinClaims(const BandPowers& power) : power_(power) {}

    // The free bins b of the band with |b - centre| < 4, the main lobe.
    struct Lobe {
        std::size_t first = 1;
        std::size_t last = 0;  // empty when first > last
        std::size_t size() const { return first > last ? 0 : last - first + 1; }
    };
    static Lobe lobe(double centre) {
        const double low = first_bin_above(centre - kLobeHalfWidthBins);
        const double high = last_bin_below(centre + kLobeHalfWidthBins);
        if (low > high) {
            return {};
        }
        return {static_cast<std::size_t>(low), static_cast<std::size_t>(high)};
    }

    // Claims the free bins of the lobe and returns their summed power.
    double claim(Lobe lobe) { return claim(lobe.first, lobe.last); }

    // Claims the free bins of first ... last and returns their summed power.
    double claim(std::size_t first, std::size_t last) {
        double sum = 0.0;
        for (std::size_t b = first; b <= last; ++b) {
            if (!taken_[b]) {
                taken_[b] = true;
                ++count_;
                sum += power_[b];
            }
        }
        return sum;
    }

    std::size_t claimed() const { return count_; }

    // The mean power of the bins nobody claimed (there are always some: the
    // claims stop at half the band).
    double mean_unclaimed() const {
        double sum = 0.0;
        for (std::size_t b = 0; b < kBandBins; ++b) {
            sum += taken_[b] ? 0.0 : power_[b];
        }
        return sum / static_cast<double>(kBandBins - count_);
    }

private:
    const BandPowers& power_;
    std::array<bool, kBandBins> taken_{};
    std::size_t count_ = 0;
};

// numerator / denominator, with x / 0 = +infinity and 0 / 0 = 0.
double ratio(double numerator, double denominator) {
    if (denominator > 0.0) {
        return numerator / denominator;
    }
    return numerator > 0.0 ? kInfinity : 0.0;
}

double power_db(double powerRatio) { return 10.0 * portable_log10(powerRatio); }

// The lobe power of a sinusoid of the given squared amplitude: by Parseval,
// A^2 / 4 times 4096 times the window's sum of squares,
// 4096 (a0^2 + (a1^2 + a2^2 + a3^2) / 2).
double lobe_power_of(double amplitudeSquared) {
    const double* a = kBlackmanHarris;
    const double windowSquares =
        static_cast<double>(kFrameLength) * (a[0] * a[0] + (a[1] * a[1] + a[2] * a[2] + a[3] * a[3]) / 2.0);
    return amplitudeSquared / 4.0 * static_cast<double>(kFrameLength) * windowSquares;
}

}  // namespace

template <typename Sample>
void spectral_figures(std::span<const Sample, kFrameLength> frame, std::uint32_t sampleRate, Figures& figures) {
    std::array<double, kFrameLength> x;
    std::copy(frame.begin(), frame.end(), x.begin());
    PaddedSpectrum spectrum;
    BandPowers power;
    band_powers(x, spectrum, power);

    const std::uint32_t m = strongest_bin(power, kDcLobeBins, kBandBins - 1);
    double centre = static_cast<double>(m) + hann_refinement(spectrum, m);
    double fundamental = 0.0;
    if (power[m] > 0.0) {  // else every sample is the same: no tone to fit, and nothing left
        // The tone fitted alone, then again with its strongest neighbours in
        // the residual, so that they stay in the residual whole.
        const double start[] = {centre};
        SineFit fit = fit_sinusoids(x, start);
        std::array<double, kFrameLength> residual;
        subtract_tone(x, fit, residual);
        band_powers(residual, spectrum, power);
        std::array<double, kMaxSinusoids> bins{fit.sinusoids[0].bin};
        const std::span<double, kMaxSinusoids - 1> neighbourBins(bins.data() + 1, kMaxSinusoids - 1);
        const std::size_t found = neighbours(spectrum, power, bins[0], neighbourBins);
        if (found > 0) {
            fit = fit_with_neighbours(x, fit, bins, 1 + found);
            subtract_tone(x, fit, residual);
            band_powers(residual, spectrum, power);
        }
        centre = fit.sinusoids[0].bin;
        fundamental = lobe_power_of(fit.sinusoids[0].amplitude_squared());
    }
    figures.fundamental_bin = m;
    figures.frequency_hz = centre * static_cast<double>(sampleRate) / static_cast<double>(kFrameLength);

    // What is left holds everything but the tone.  A bin belongs to one
    // component at most: the DC lobe first, then the harmonics from the
    // second up.
    BinClaims claims(power);
    claims.claim(0, kDcLobeBins - 1);
    double harmonics = 0.0;
    unsigned counted = 0;
    for (unsigned h = 2; h <= kHighestHarmonic; ++h) {
        const double harmonicCentre = centre * h;
        const double lobePower = claims.claim(BinClaims::lobe(harmonicCentre));
        if (harmonicCentre + kLobeHalfWidthBins <= static_cast<double>(kBandBins)) {
            harmonics += lobePower;
            ++counted;
        }  // else cut by the band's edge: neither counted nor noise
    }
    const double noiseAndDistortion = claims.mean_unclaimed() * static_cast<double>(kBandBins);
    // The harmonics above the tenth are not noise either, as long as half
    // the band is left to it.
    for (unsigned h = kHighestHarmonic + 1;; ++h) {
        const BinClaims::Lobe lobe = BinClaims::lobe(centre * h);
        if (lobe.size() == 0 || claims.claimed() + lobe.size() > kMostBinsClaimed) {
            break;
        }
        claims.claim(lobe);
    }
    const double noise = claims.mean_unclaimed() * static_cast<double>(kBandBins);

    figures.harmonics_counted = counted;
    if (counted > 0) {
        figures.thd_db = power_db(ratio(harmonics, fundamental));
        figures.thd_percent = 100.0 * std::sqrt(ratio(harmonics, fundamental));
    } else {
        figures.thd_db = -kInfinity;
        figures.thd_percent = 0.0;
    }
    figures.thdn_db = power_db(ratio(harmonics + noiseAndDistortion, fundamental));
    figures.snr_db = power_db(ratio(fundamental, noise));
}

template void spectral_figures<std::int16_t>(std::span<const std::int16_t, kFrameLength>, std::uint32_t, Figures&);
template void spectral_figures<double>(std::span<const double, kFrameLength>, std::uint32_t, Figures&);

}  // namespace toneprobe::measure::detail
