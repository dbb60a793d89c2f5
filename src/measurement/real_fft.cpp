// The real transform of length N: the even values as real parts and the
// odd ones as imaginary parts of N/2 complex values, loaded in bit-reversed
// order, a radix-2 decimation-in-time transform in natural order (its first
// two stages as one radix-4 pass without multiplications), then the two
// interleaved half transforms joined into bins 0 ... N/2.  The inverse runs
// the same steps backwards through the same complex transform.  Real and
// imaginary parts live in separate arrays so that the butterfly loops run on
// whole vectors.
#include "real_fft.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "portable_math.hpp"

namespace toneprobe::measure::detail {
namespace {

constexpr std::size_t kFirstTabulatedHalfSpan = 4;  // spans 2 and 4 need no multiplication
// Complex values per chunk of the cache-blocked stages: 64 KiB of parts.
constexpr std::size_t kCacheChunk = std::size_t{1} << 12;
// The bit reversal's tiles: 16 rows of 16 values.
constexpr std::size_t kTileBits = 4;

// On x86-64 the stages are compiled twice, into each variant's entry point
// below, so there their loops must be inlined.
#if defined(__x86_64__)
#define TONEPROBE_VECTOR_LOOP [[gnu::always_inline]] inline
#else
#define TONEPROBE_VECTOR_LOOP
#endif

// Spans 2 and 4 at once on each group of four: twiddles 1 and -i only.
TONEPROBE_VECTOR_LOOP void first_two_stages(double* re, double* im, std::size_t half) {
    for (std::size_t g = 0; g < half; g += 4) {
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

// One group's butterflies of half-span h: a + w b and a - w b.
TONEPROBE_VECTOR_LOOP void butterflies(double* __restrict ar, double* __restrict ai, double* __restrict br,
                                       double* __restrict bi, const double* __restrict wr, const double* __restrict wi,
                                       std::size_t h) {
    for (std::size_t j = 0; j < h; ++j) {
        const double tr = br[j] * wr[j] - bi[j] * wi[j];
        const double ti = br[j] * wi[j] + bi[j] * wr[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
    }
}

// The stages of half-span from `first` up to half / 2 on `half` values.
TONEPROBE_VECTOR_LOOP void tabulated_stages(double* re, double* im, std::size_t half, std::size_t first,
                                            const double* stageRe, const double* stageIm) {
    for (std::size_t h = first; h < half; h *= 2) {
        const double* wr = stageRe + (h - kFirstTabulatedHalfSpan);
        const double* wi = stageIm + (h - kFirstTabulatedHalfSpan);
        for (std::size_t start = 0; start < half; start += 2 * h) {
            butterflies(re + start, im + start, re + start + h, im + start + h, wr, wi, h);
        }
    }
}

// From Z, the transform of z[j] = x[2j] + i x[2j+1], to X in place:
// with E = (Z[k] + conj Z[H-k]) / 2 and O = (Z[k] - conj Z[H-k]) / 2i,
// X[k] = E + W^k O and X[H-k] = conj(E - W^k O), W = e^(-2 pi i / N),
// H = N/2.
void join_halves(double* re, double* im, std::size_t half, const double* joinCos, const double* joinSin) {
    const double z0r = re[0], z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = 0.0;
    re[half] = z0r - z0i;
    im[half] = 0.0;
    im[half / 2] = -im[half / 2];  // X[H/2] = conj Z[H/2]
    for (std::size_t k = 1; k < half / 2; ++k) {
        const std::size_t m = half - k;
        const double er = 0.5 * (re[k] + re[m]);
        const double ei = 0.5 * (im[k] - im[m]);
        const double or_ = 0.5 * (im[k] + im[m]);
        const double oi = -0.5 * (re[k] - re[m]);
        const double c = joinCos[k], s = joinSin[k];
        const double wor = c * or_ + s * oi;  // (c - i s)(or + i oi)
        const double woi = c * oi - s * or_;
        re[k] = er + wor;
        im[k] = ei + woi;
        re[m] = er - wor;
        im[m] = woi - ei;
    }
}

// The inverse of join_halves, up to a factor 2 and a conjugation: from X to
// conj Z' in place, Z'[k] = A + iB with A = X[k] + conj X[H-k] and
// B = (X[k] - conj X[H-k]) W^-k, so that the transform of conj Z' is the
// conjugate of z'[j] = y[2j] + i y[2j+1], y the unscaled inverse of X.
void split_halves(double* re, double* im, std::size_t half, const double* joinCos, const double* joinSin) {
    const double x0 = re[0], xh = re[half];
    re[0] = x0 + xh;
    im[0] = -(x0 - xh);
    re[half / 2] = 2.0 * re[half / 2];  // Z'[H/2] = 2 conj X[H/2]
    im[half / 2] = 2.0 * im[half / 2];
    for (std::size_t k = 1; k < half / 2; ++k) {
        const std::size_t m = half - k;
        const double ar = re[k] + re[m];
        const double ai = im[k] - im[m];
        const double dr = re[k] - re[m];
        const double di = im[k] + im[m];
        const double c = joinCos[k], s = joinSin[k];
        const double br = dr * c - di * s;  // (dr + i di)(c + i s)
        const double bi = dr * s + di * c;
        re[k] = ar - bi;  // conj(A + iB)
        im[k] = -(ai + br);
        re[m] = ar + bi;  // Z'[H-k] = conj(A - iB)
        im[m] = ai - br;
    }
}

#if defined(__x86_64__)
// Every stage on `half` values, as RealTransform::stages runs them.
TONEPROBE_VECTOR_LOOP void all_stages(double* re, double* im, std::size_t half, const double* stageRe,
                                      const double* stageIm) {
    const std::size_t chunk = std::min(half, kCacheChunk);
    for (std::size_t start = 0; start < half; start += chunk) {
        first_two_stages(re + start, im + start, chunk);
        tabulated_stages(re + start, im + start, chunk, kFirstTabulatedHalfSpan, stageRe, stageIm);
    }
    tabulated_stages(re, im, half, chunk, stageRe, stageIm);
}

// The stages' two builds: the baseline's (SSE2) and AVX2's, the same IEEE
// operations in the same order (the layer contracts none into a fused
// multiply-add, and neither build may use one), so the same bits.
using Stages = void(double* re, double* im, std::size_t half, const double* stageRe, const double* stageIm);

void baseline_stages(double* re, double* im, std::size_t half, const double* stageRe, const double* stageIm) {
    all_stages(re, im, half, stageRe, stageIm);
}

[[gnu::target("avx2")]] void avx2_stages(double* re, double* im, std::size_t half, const double* stageRe,
                                         const double* stageIm) {
    all_stages(re, im, half, stageRe, stageIm);
}

Stages* stages_of(VectorLoops loops) { return loops == VectorLoops::avx2 ? avx2_stages : baseline_stages; }

// AVX2's where the CPU has it (and the system saves its registers), asked once.
VectorLoops fastest_loops() {
    static const VectorLoops fastest = cpu_has_avx2() ? VectorLoops::avx2 : VectorLoops::baseline;
    return fastest;
}
#endif

// The lowest `bits` bits of v in reverse order.
std::size_t reversed_bits(std::size_t v, std::size_t bits) {
    std::size_t r = 0;
    for (std::size_t i = 0; i < bits; ++i, v >>= 1) {
        r = (r << 1) | (v & 1u);
    }
    return r;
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

RealTransform::RealTransform(std::size_t length) : RealTransform(length, nullptr) {}

RealTransform::RealTransform(std::size_t length, const RealTransform& longer) : RealTransform(length, &longer) {}

#if defined(__x86_64__)
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

RealTransform::RealTransform(std::size_t length, VectorLoops loops) : RealTransform(length, nullptr) {
    loops_ = loops;
}
#endif

RealTransform::RealTransform(std::size_t length, const RealTransform* longer)
    : half_(length / 2)
#if defined(__x86_64__)
    , loops_(fastest_loops())
#endif
{
    if (longer != nullptr && !(longer->length() > length)) {
        throw std::invalid_argument("real transform: tables come only from a longer transform");
    }
    if (length < 8 || !std::has_single_bit(length) || std::countr_zero(length) > 32) {
        throw std::invalid_argument("real transform: the length must be a power of two from 8 to 2^32");
    }
    // The angle 2 pi q / N as the turns q / N, exact for a power-of-two N;
    // its cosine and sine from the layer's portable functions, which give
    // the same bits on every build (the C library's do not for every angle).
    const auto turns = [length](std::size_t q) { return static_cast<double>(q) / static_cast<double>(length); };
    // Every twiddle is cos and sin of 2 pi k / N for some k < N/2: the
    // stages' are those of even k (stage h takes every (H / h)-th), the
    // joining ones those up to N/4.  Each is made once, or read from a
    // longer transform's tables: k / N turns is k (N' / N) / N' exactly.
    std::vector<SineCosine> wave(half_);
    const std::size_t eighth = length / 8, quarter = length / 4;
    for (std::size_t k = 0; k < half_; ++k) {
        if (longer != nullptr && (k % 2 == 0 || k <= quarter)) {
            wave[k] = longer->twiddle(k * (longer->length() / length));
        } else if (k > eighth && k < quarter && 16 * k != 3 * length) {
            // cos and sin of 2 pi k / N are sin and cos of 2 pi (N/4 - k) / N,
            // bit for bit: both reduce to the same |x| within their octants
            // and sum the same terms (not where k / N is 3/16, which rounds
            // to the other octant, nor at N/4, whose cosine is -0).
            wave[k] = {wave[quarter - k].cos, wave[quarter - k].sin};
        } else if (k > quarter && k % 2 == 0) {
            // Those above N/4 are a quarter turn on from k - N/4, bit for
            // bit: the reduction takes the same x two octants apart, and
            // its sine and cosine terms are summed the same way, the
            // cosine's negated.
            wave[k] = {wave[k - quarter].cos, -wave[k - quarter].sin};
        } else if (k <= quarter) {
            wave[k] = sincos_turns(turns(k));
        }
    }
    stageRe_.resize(half_ - kFirstTabulatedHalfSpan);
    stageIm_.resize(half_ - kFirstTabulatedHalfSpan);
    for (std::size_t h = kFirstTabulatedHalfSpan; h < half_; h *= 2) {
        for (std::size_t j = 0; j < h; ++j) {
            // j / (2h) of a turn is j * (H / h) / N.
            stageRe_[h - kFirstTabulatedHalfSpan + j] = wave[j * (half_ / h)].cos;
            stageIm_[h - kFirstTabulatedHalfSpan + j] = -wave[j * (half_ / h)].sin;
        }
    }
    joinCos_.resize(half_ / 2 + 1);
    joinSin_.resize(half_ / 2 + 1);
    for (std::size_t k = 0; k <= half_ / 2; ++k) {
        joinCos_[k] = wave[k].cos;
        joinSin_[k] = wave[k].sin;
    }
}

// j = (a, m, c) with a and c of t bits, m of the bits between; its reversal
// is (rev c, rev m, rev a), made from the tile's rev m and the reversals of
// t bits, so that no table of N/2 reversals is kept.  Tile by tile (one m at
// a time), j's 2^t rows of 2^t values and their reversals' 2^t rows stay in
// the cache together.
template <typename Visit>
void RealTransform::in_tiles(Visit visit) const {
    const auto bits = static_cast<std::size_t>(std::countr_zero(half_));
    const std::size_t t = std::min<std::size_t>(kTileBits, bits / 2);
    const std::size_t side = std::size_t{1} << t;
    const std::size_t rowShift = bits - t;
    const std::size_t middleBits = bits - 2 * t;
    // The reversals of a (the low bits of j's) and of c (the high ones).
    std::array<std::size_t, std::size_t{1} << kTileBits> reversedHigh{}, reversedLow{};
    for (std::size_t v = 0; v < side; ++v) {
        reversedLow[v] = reversed_bits(v, t);
        reversedHigh[v] = reversedLow[v] << rowShift;
    }
    for (std::size_t m = 0; m < (std::size_t{1} << middleBits); ++m) {
        const std::size_t reversedMiddle = reversed_bits(m, middleBits) << t;
        for (std::size_t a = 0; a < side; ++a) {
            const std::size_t row = (a << rowShift) | (m << t);
            const std::size_t reversedRow = reversedMiddle | reversedLow[a];
            for (std::size_t c = 0; c < side; ++c) {
                visit(row | c, reversedRow | reversedHigh[c]);
            }
        }
    }
}

SineCosine RealTransform::twiddle(std::size_t k) const {
    if (k <= half_ / 2) {
        return {joinSin_[k], joinCos_[k]};
    }
    // An even k above N/4: the last stage's table holds k / 2 at [H/2 - 4 + k/2].
    const std::size_t at = half_ / 2 - kFirstTabulatedHalfSpan + k / 2;
    return {-stageIm_[at], stageRe_[at]};
}

void RealTransform::stages(double* re, double* im) const {
#if defined(__x86_64__)
    stages_of(loops_)(re, im, half_, stageRe_.data(), stageIm_.data());
#else
    // The stages whose blocks fit in a chunk run chunk by chunk, while the
    // chunk stays in the cache; the rest over the whole array.  Each
    // butterfly sees the same values in either order.
    const std::size_t chunk = std::min(half_, kCacheChunk);
    for (std::size_t start = 0; start < half_; start += chunk) {
        first_two_stages(re + start, im + start, chunk);
        tabulated_stages(re + start, im + start, chunk, kFirstTabulatedHalfSpan, stageRe_.data(), stageIm_.data());
    }
    tabulated_stages(re, im, half_, chunk, stageRe_.data(), stageIm_.data());
#endif
}

template <typename Sample>
void RealTransform::forward(std::span<const Sample> values, std::size_t at, double* re, double* im) const {
    if (at == 0 && values.size() == length()) {
        in_tiles([&](std::size_t j, std::size_t r) {
            re[r] = static_cast<double>(values[2 * j]);
            im[r] = static_cast<double>(values[2 * j + 1]);
        });
    } else {
        const std::size_t end = at + values.size();
        const auto value = [&](std::size_t n) { return n >= at && n < end ? static_cast<double>(values[n - at]) : 0.0; };
        in_tiles([&](std::size_t j, std::size_t r) {
            re[r] = value(2 * j);
            im[r] = value(2 * j + 1);
        });
    }
    stages(re, im);
    join_halves(re, im, half_, joinCos_.data(), joinSin_.data());
}

void RealTransform::inverse(double* re, double* im) const {
    split_halves(re, im, half_, joinCos_.data(), joinSin_.data());
    in_tiles([&](std::size_t i, std::size_t r) {
        if (i < r) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    });
    stages(re, im);
}

template void RealTransform::forward<std::int16_t>(std::span<const std::int16_t>, std::size_t, double*, double*) const;
template void RealTransform::forward<double>(std::span<const double>, std::size_t, double*, double*) const;

template <typename Sample>
void real_fft(std::span<const Sample, kFrameLength> frame, PaddedSpectrum& spectrum) {
    static const RealTransform transform(kFrameLength);  // made once, thread-safely
    transform.forward(std::span<const Sample>(frame), 0, spectrum.re.data() + PaddedSpectrum::kPad,
                      spectrum.im.data() + PaddedSpectrum::kPad);
    fill_mirrors(spectrum);
}

template void real_fft<std::int16_t>(std::span<const std::int16_t, kFrameLength>, PaddedSpectrum&);
template void real_fft<double>(std::span<const double, kFrameLength>, PaddedSpectrum&);

}  // namespace toneprobe::measure::detail
