// The library's computations written the straightforward way, as a baseline
// for speed: one loop nest per transform stage with the running twiddle, the
// bit reversal with counters, a libm rounding call per bin.  They give the
// library's results bit for bit (the benchmark checks this before timing).
#pragma once

#include <cstdint>

#include "toneprobe.h"

namespace toneprobe::bench {

void straightforward_fft(ComplexFloat* data, std::uint32_t log2Size);

void straightforward_apply_fft(const std::int16_t* frame, ComplexFloat* spectrum, PeakBins* peak,
                               std::uint32_t* power);

void straightforward_apply_fft256(std::uint32_t sampleRate, const std::int16_t* frame,
                                  HarmonicFreqs* freqs, HarmonicPowers* powers);

// The analysis window, made from its definition.
const float* hann_window();

}  // namespace toneprobe::bench
