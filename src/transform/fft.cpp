// The transform's entry point and its reference implementation.
//
// The reference is the plain radix-2 decimation-in-frequency transform with
// a running twiddle per stage, followed by the classic bit-reversal
// permutation.  It serves sizes above 4096 points; smaller sizes run a
// tabulated kernel with the same results (see fft_kernels.hpp).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // sincos
#endif
#include <math.h>

#include <utility>

#include "bit_reversal.hpp"
#include "butterfly.hpp"
#include "cpu_features.hpp"
#include "fft.hpp"
#include "fft_kernels.hpp"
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

FftKernel select_fft_kernel(std::uint32_t log2Size) {
    if (log2Size > kTabulatedStages) {
        return FftKernel::recurrence;
    }
#if defined(__x86_64__)
    if (log2Size >= 6 && cpu_has_avx2()) {
        return FftKernel::avx2;
    }
    if (log2Size >= 2) {
        return FftKernel::sse2;
    }
#endif
    return FftKernel::scalar;
}

bool fft_kernel_available(FftKernel kernel) {
    switch (kernel) {
        case FftKernel::recurrence:
        case FftKernel::scalar:
            return true;
        case FftKernel::sse2:
#if defined(__x86_64__)
            return true;
#else
            return false;
#endif
        case FftKernel::avx2:
#if defined(__x86_64__)
            return cpu_has_avx2();
#else
            return false;
#endif
    }
    return false;
}

BinOrder run_fft_any_order(FftKernel kernel, ComplexFloat* data, std::uint32_t log2Size) {
    switch (kernel) {
        case FftKernel::scalar:
            fft_stages_scalar(data, log2Size);
            return BinOrder::bitReversed;
#if defined(__x86_64__)
        case FftKernel::sse2:
            fft_stages_sse2(data, log2Size);
            return BinOrder::bitReversed;
        case FftKernel::avx2:
            fft_avx2(data, log2Size);
            return BinOrder::natural;
#else
        case FftKernel::sse2:
        case FftKernel::avx2:
#endif
        case FftKernel::recurrence:
            fft_recurrence(data, log2Size);
            return BinOrder::natural;
    }
    return BinOrder::natural;
}

void run_fft(FftKernel kernel, ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size == 0) {
        return;
    }
    if (run_fft_any_order(kernel, data, log2Size) == BinOrder::bitReversed) {
        bit_reverse_permute_tabulated(data, log2Size);
    }
}

void dif_fft_in_place(ComplexFloat* data, std::uint32_t log2Size) {
    run_fft(select_fft_kernel(log2Size), data, log2Size);
}

BinOrder dif_fft_any_order(ComplexFloat* data, std::uint32_t log2Size) {
    return run_fft_any_order(select_fft_kernel(log2Size), data, log2Size);
}

}  // namespace toneprobe::transform

extern "C" void DIF_FFT(ComplexFloat* data, std::uint32_t log2Size) {
    toneprobe::transform::dif_fft_in_place(data, log2Size);
}
