// The in-place transform as the library calls it internally.  The analysis
// entries call this hidden function rather than the exported DIF_FFT, so a
// client that defines its own DIF_FFT cannot change what they compute.
#pragma once

#include <cstdint>

#include "toneprobe.h"

namespace toneprobe::transform {

// Forward, unscaled, natural-order FFT of 2^log2Size elements in place.
void dif_fft_in_place(ComplexFloat* data, std::uint32_t log2Size);

// The same without the final permutation, for 1 <= log2Size <= 12: element
// i holds bin reverse(i), the bit reversal of i's log2Size bits, with the
// very values dif_fft_in_place would put in bin reverse(i).
void dif_fft_bit_reversed(ComplexFloat* data, std::uint32_t log2Size);

}  // namespace toneprobe::transform
