// The in-place transform as the library calls it internally.  The analysis
// entries call this hidden function rather than the exported DIF_FFT, so a
// client that defines its own DIF_FFT cannot change what they compute.
#pragma once

#include <cstdint>

#include "toneprobe.h"

namespace toneprobe::transform {

// Forward, unscaled, natural-order FFT of 2^log2Size elements in place.
void dif_fft_in_place(ComplexFloat* data, std::uint32_t log2Size);

// Where bin k of a transform lies: at element k, or at element reverse(k),
// the bit reversal of k's log2Size bits.
enum class BinOrder { natural, bitReversed };

}  // namespace toneprobe::transform
