// The transform's entry point and its reference implementation.
//
// The reference is the plain radix-2 decimation-in-frequency transform with
// a running twiddle per stage, followed by the classic bit-reversal
// permutation.  It serves sizes above 4096 points; smaller sizes run the
// tabulated transform of the kernel table, with the same results.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // sincos
#endif
#include <math.h>

#include <utility>

#include "butterfly.hpp"
#include "fft.hpp"
#include "fft_kernels.hpp"
#include "kernel_table.hpp"
#include "stage_twiddles.hpp"

namespace toneprobe::transform {
namespace {

// The transform's rotation angles are this constant over the stage's half
// span.  It is the double nearest 3.1415926535, deliberately not the
// double nearest pi: the library's results are defined with it.
constexpr double kStagePi = 3.1415926535;

// Per-stage rotation step e^(i theta) with theta = kStagePi / half, from
// libm in double precision, narrowed once.  For every stage of a transform
// of up to 2^30 points both values lie more than 500000 double ulps from a
// float rounding boundary, so any faithful sine and cosine give these floats.
ComplexFloat stage_rotation(std::uint32_t half) {
    double sine = 0.0;
    double cosine = 0.0;
    sincos(kStagePi / static_cast<double>(half), &sine, &cosine);
    return ComplexFloat{static_cast<float>(cosine), static_cast<float>(sine)};
}

void run_stage(ComplexFloat* data, std::uint32_t size, std::uint32_t span) {
    const std::uint32_t half = span / 2;
    const ComplexFloat w = stage_rotation(half);
    ComplexFloat u{1.0f, 0.0f};
    for (std::uint32_t j = 0; j < half; ++j) {
        for (std::uint32_t i = j; i < size; i += span) {
            butterfly(data[i], data[i + half], u);
        }
        u = advance_twiddle(u, w);
    }
}

// Classic form with 1-based counters.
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

void fft_recurrence(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    for (std::uint32_t span = size; span >= 2; span /= 2) {
        run_stage(data, size, span);
    }
    bit_reverse_permute(data, size);
}

void dif_fft_in_place(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size > kTabulatedStages) {
        fft_recurrence(data, log2Size);
        return;
    }
    transform_in_natural_order(active_kernels(), data, log2Size);
}

}  // namespace toneprobe::transform

extern "C" void DIF_FFT(ComplexFloat* data, std::uint32_t log2Size) {
    toneprobe::transform::dif_fft_in_place(data, log2Size);
}
