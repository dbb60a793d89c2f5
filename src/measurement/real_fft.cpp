// The 4096-point real transform: the even samples as real parts and the odd
// ones as imaginary parts of 2048 complex values, loaded in bit-reversed
// order, a radix-2 decimation-in-time transform in natural order (its first
// two stages as one radix-4 pass without multiplications), then the two
// interleaved half transforms joined into bins 0 ... 2048.  Real and
// imaginary parts live in separate arrays so that the butterfly loops run on
// whole vectors.
#include "real_fft.hpp"

#include <cmath>
#include <numbers>

namespace toneprobe::measure::detail {
namespace {

constexpr std::size_t kLog2HalfFrame = 11;
constexpr std::size_t kFirstTabulatedHalfSpan = 4;  // spans 2 and 4 need no multiplication

// Twiddles made once in double precision.
struct FftTables {
    std::array<std::uint16_t, kHalfFrame> bitReversed{};
    // The stage of half-span h (4, 8, ... 1024) multiplies by
    // e^(-2 pi i j / (2 h)), j < h, stored at [h - 4 + j].
    std::array<double, kHalfFrame - kFirstTabulatedHalfSpan> stageRe{};
    std::array<double, kHalfFrame - kFirstTabulatedHalfSpan> stageIm{};
    // cos and sin of 2 pi k / 4096, k = 0 ... 1024: the joining twiddles.
    std::array<double, kHalfFrame / 2 + 1> joinCos{};
    std::array<double, kHalfFrame / 2 + 1> joinSin{};
};

// The angle 2 pi q / 4096 in double, from the integer q.
double frame_angle(std::size_t q) {
    return 2.0 * std::numbers::pi * static_cast<double>(q) / static_cast<double>(kFrameLength);
}

FftTables make_tables() {
    FftTables t;
    for (std::size_t i = 0; i < kHalfFrame; ++i) {
        std::size_t reversed = 0;
        for (std::size_t bit = 0; bit < kLog2HalfFrame; ++bit) {
            reversed |= ((i >> bit) & 1u) << (kLog2HalfFrame - 1 - bit);
        }
        t.bitReversed[i] = static_cast<std::uint16_t>(reversed);
    }
    for (std::size_t h = kFirstTabulatedHalfSpan; h < kHalfFrame; h *= 2) {
        for (std::size_t j = 0; j < h; ++j) {
            // j / (2h) of a turn is j * (2048 / h) / 4096.
            const double angle = frame_angle(j * (kHalfFrame / h));
            t.stageRe[h - kFirstTabulatedHalfSpan + j] = std::cos(angle);
            t.stageIm[h - kFirstTabulatedHalfSpan + j] = -std::sin(angle);
        }
    }
    for (std::size_t k = 0; k <= kHalfFrame / 2; ++k) {
        t.joinCos[k] = std::cos(frame_angle(k));
        t.joinSin[k] = std::sin(frame_angle(k));
    }
    return t;
}

const FftTables& tables() {
    static const FftTables made = make_tables();  // initialised once, thread-safely
    return made;
}

// Spans 2 and 4 at once on each group of four: twiddles 1 and -i only.
void first_two_stages(double* re, double* im) {
    for (std::size_t g = 0; g < kHalfFrame; g += 4) {
        const double s0r = re[g] + re[g + 1], s0i = im[g] + im[g + 1];
        const double d0r = re[g] - re[g + 1], d0i = im[g] - im[g + 1];
        const double s1r = re[g + 2] + re[g + 3], s1i = im[g + 2] + im[g + 3];
        const double d1r = re[g + 2] - re[g + 3], d1i = im[g + 2] - im[g + 3];
        // -i (d1r + i d1i) = d1i - i d1r
        re[g] = s0r + s1r;
        im[g] = s0i + s1i;
        re[g + 2] = s0r - s1r;
        im[g + 2] = s0i - s1i;
        re[g + 1] = d0r + d1i;
        im[g + 1] = d0i - d1r;
        re[g + 3] = d0r - d1i;
        im[g + 3] = d0i + d1r;
    }
}

void tabulated_stages(double* re, double* im, const FftTables& t) {
    for (std::size_t h = kFirstTabulatedHalfSpan; h < kHalfFrame; h *= 2) {
        const double* wr = t.stageRe.data() + (h - kFirstTabulatedHalfSpan);
        const double* wi = t.stageIm.data() + (h - kFirstTabulatedHalfSpan);
        for (std::size_t start = 0; start < kHalfFrame; start += 2 * h) {
            double* __restrict ar = re + start;
            double* __restrict ai = im + start;
            double* __restrict br = re + start + h;
            double* __restrict bi = im + start + h;
            for (std::size_t j = 0; j < h; ++j) {
                const double tr = br[j] * wr[j] - bi[j] * wi[j];
                const double ti = br[j] * wi[j] + bi[j] * wr[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }
}

// From Z, the transform of z[j] = x[2j] + i x[2j+1], to X in place:
// with E = (Z[k] + conj Z[2048-k]) / 2 and O = (Z[k] - conj Z[2048-k]) / 2i,
// X[k] = E + W^k O and X[2048-k] = conj(E - W^k O), W = e^(-2 pi i / 4096).
void join_halves(double* re, double* im, const FftTables& t) {
    const double z0r = re[0], z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = 0.0;
    re[kHalfFrame] = z0r - z0i;
    im[kHalfFrame] = 0.0;
    im[kHalfFrame / 2] = -im[kHalfFrame / 2];  // X[1024] = conj Z[1024]
    for (std::size_t k = 1; k < kHalfFrame / 2; ++k) {
        const std::size_t m = kHalfFrame - k;
        const double er = 0.5 * (re[k] + re[m]);
        const double ei = 0.5 * (im[k] - im[m]);
        const double or_ = 0.5 * (im[k] + im[m]);
        const double oi = -0.5 * (re[k] - re[m]);
        const double c = t.joinCos[k], s = t.joinSin[k];
        const double wor = c * or_ + s * oi;  // (c - i s)(or + i oi)
        const double woi = c * oi - s * or_;
        re[k] = er + wor;
        im[k] = ei + woi;
        re[m] = er - wor;
        im[m] = woi - ei;
    }
}

void fill_mirrors(PaddedSpectrum& spectrum) {
    constexpr std::ptrdiff_t kPad = PaddedSpectrum::kPad;
    constexpr auto kNyquist = static_cast<std::ptrdiff_t>(kHalfFrame);
    for (std::ptrdiff_t b = 1; b <= PaddedSpectrum::kWidestTap; ++b) {
        spectrum.re[static_cast<std::size_t>(kPad - b)] = spectrum.real(b);
        spectrum.im[static_cast<std::size_t>(kPad - b)] = -spectrum.imag(b);
        spectrum.re[static_cast<std::size_t>(kPad + kNyquist + b)] = spectrum.real(kNyquist - b);
        spectrum.im[static_cast<std::size_t>(kPad + kNyquist + b)] = -spectrum.imag(kNyquist - b);
    }
}

}  // namespace

template <typename Sample>
void real_fft(std::span<const Sample, kFrameLength> frame, PaddedSpectrum& spectrum) {
    const FftTables& t = tables();
    double* re = spectrum.re.data() + PaddedSpectrum::kPad;
    double* im = spectrum.im.data() + PaddedSpectrum::kPad;
    for (std::size_t j = 0; j < kHalfFrame; ++j) {
        const std::size_t r = t.bitReversed[j];
        re[r] = static_cast<double>(frame[2 * j]);
        im[r] = static_cast<double>(frame[2 * j + 1]);
    }
    first_two_stages(re, im);
    tabulated_stages(re, im, t);
    join_halves(re, im, t);
    fill_mirrors(spectrum);
}

template void real_fft<std::int16_t>(std::span<const std::int16_t, kFrameLength>, PaddedSpectrum&);
template void real_fft<double>(std::span<const double, kFrameLength>, PaddedSpectrum&);

}  // namespace toneprobe::measure::detail
