// The body of the exported DIF_FFT, a hidden function.  The analysis entries
// reach the transform through the kernel table and the frame pipeline, never
// through DIF_FFT, so a client that defines its own DIF_FFT cannot change
// what they compute.
#pragma once

#include <cstdint>

#include "toneprobe.h"

namespace toneprobe::transform {

// Forward, unscaled, natural-order FFT of 2^log2Size elements in place.
void dif_fft_in_place(ComplexFloat* data, std::uint32_t log2Size);

}  // namespace toneprobe::transform
