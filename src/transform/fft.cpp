// Radix-2 decimation-in-frequency FFT followed by a bit-reversal permutation.
//
// Every butterfly and twiddle product and sum is rounded to single precision
// on its own (the target is built with -ffp-contract=off).  Only each stage's
// rotation angle and its sine and cosine are computed in double precision.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // sincos
#endif
#include <math.h>

#include <utility>

#include "fft.hpp"

namespace toneprobe::transform {
namespace {

// The transform's rotation angles are this constant over the stage's half
// span.  It is the double nearest 3.1415926535, deliberately not the
// double nearest pi: the library's results are defined with it.
constexpr double kStagePi = 3.1415926535;

// Per-stage rotation step e^(i theta) with theta = kStagePi / half, narrowed
// once from double to single precision.
ComplexFloat stage_rotation(std::uint32_t half) {
    double sine = 0.0;
    double cosine = 0.0;
    sincos(kStagePi / static_cast<double>(half), &sine, &cosine);
    return ComplexFloat{static_cast<float>(cosine), static_cast<float>(sine)};
}

void run_stage(ComplexFloat* data, std::uint32_t size, std::uint32_t span) {
    const std::uint32_t half = span / 2;
    const ComplexFloat w = stage_rotation(half);
    // Running twiddle u = e^(-i theta j), advanced by the recurrence below
    // rather than recomputed for each j.
    ComplexFloat u{1.0f, 0.0f};
    for (std::uint32_t j = 0; j < half; ++j) {
        for (std::uint32_t i = j; i < size; i += span) {
            ComplexFloat& top = data[i];
            ComplexFloat& bottom = data[i + half];
            const float tRe = top.re - bottom.re;
            const float tIm = top.im - bottom.im;
            top.re = top.re + bottom.re;
            top.im = top.im + bottom.im;
            bottom.re = u.re * tRe - u.im * tIm;
            bottom.im = u.re * tIm + u.im * tRe;
        }
        const float nextRe = u.re * w.re + u.im * w.im;
        const float nextIm = u.im * w.re - u.re * w.im;
        u = ComplexFloat{nextRe, nextIm};
    }
}

// Puts the decimation-in-frequency output into natural order (classic
// form with 1-based counters).
void bit_reverse_permute(ComplexFloat* data, std::uint32_t size) {
    std::uint32_t j = 1;
    for (std::uint32_t i = 1; i < size; ++i) {
        if (i < j) {
            std::swap(data[i - 1], data[j - 1]);
        }
        std::uint32_t k = size / 2;
        while (j > k) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
}

}  // namespace

void dif_fft_in_place(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size == 0) {
        return;
    }
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    for (std::uint32_t span = size; span >= 2; span /= 2) {
        run_stage(data, size, span);
    }
    bit_reverse_permute(data, size);
}

}  // namespace toneprobe::transform

extern "C" void DIF_FFT(ComplexFloat* data, std::uint32_t log2Size) {
    toneprobe::transform::dif_fft_in_place(data, log2Size);
}
