// The layer's one double-precision transform: the DFT of real values,
// X[b] = sum x[n] e^(-2 pi i n b / N), unscaled, bins 0 ... N/2, computed
// as one N/2-point complex transform of the even and odd values; and its
// inverse.  The figures read it on one 4096-sample frame, the latency
// search on blocks of any power-of-two length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "figures.hpp"
#include "portable_math.hpp"

namespace toneprobe::measure::detail {

inline constexpr std::size_t kHalfFrame = kFrameLength / 2;  // 2048: bins 0 ... 2048, Nyquist last

#if defined(__x86_64__)
// x86-64 builds carry the transform's stages (most of its work) twice, for
// the baseline instruction set and for AVX2, and run AVX2's where the CPU
// has it: the same operations in the same order, so the same bits.
enum class VectorLoops { baseline, avx2 };
bool cpu_has_avx2();
#endif

// The transform of one power-of-two length N (8 or more), with its tables
// made once, in double precision.  Bins live in two arrays, real and
// imaginary parts, of N/2 + 1 values each.  The same length gives the same
// bits on every build.
class RealTransform {
public:
    explicit RealTransform(std::size_t length);
    // The same, its tables read from a longer transform's instead of made
    // afresh: the same bits, for less work.
    RealTransform(std::size_t length, const RealTransform& longer);
#if defined(__x86_64__)
    // The same running the given stages (AVX2's only where the CPU has it).
    RealTransform(std::size_t length, VectorLoops loops);
#endif

    std::size_t length() const { return 2 * half_; }

    // The bins of x, where x[at + i] = values[i] and every other x[n] is 0
    // (at + values.size() <= N), each value converted to double exactly.
    template <typename Sample>
    void forward(std::span<const Sample> values, std::size_t at, double* re, double* im) const;

    // The inverse of the bins of a real sequence (bin 0 and N/2 real), N
    // times the sequence, unscaled as forward is: y[n] = sum X[b] e^(2 pi i
    // n b / N) over all N bins.  In place: afterwards y[2j] is re[j] and
    // y[2j + 1] is -im[j], j < N/2.
    void inverse(double* re, double* im) const;

private:
    RealTransform(std::size_t length, const RealTransform* longer);
    void stages(double* re, double* im) const;
    // cos and sin of 2 pi k / N, for k up to N/4 and even k below N/2.
    SineCosine twiddle(std::size_t k) const;
    // visit(j, r) for every j < N/2 and r its bit reversal (over log2(N/2)
    // bits), in an order kind to the cache for both.
    template <typename Visit>
    void in_tiles(Visit visit) const;

    std::size_t half_;
    // The stage of half-span h (4, 8, ... N/4) multiplies by
    // e^(-2 pi i j / (2 h)), j < h, stored at [h - 4 + j].
    std::vector<double> stageRe_;
    std::vector<double> stageIm_;
    // cos and sin of 2 pi k / N, k = 0 ... N/4: the joining twiddles.
    std::vector<double> joinCos_;
    std::vector<double> joinSin_;
#if defined(__x86_64__)
    VectorLoops loops_;
#endif
};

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

// Transforms one frame and fills the mirrored bins.  No allocation; the
// frame's tables are made once, on first use, thread-safely.  Instantiated
// for 16-bit and double samples.
template <typename Sample>
void real_fft(std::span<const Sample, kFrameLength> frame, PaddedSpectrum& spectrum);

}  // namespace toneprobe::measure::detail
