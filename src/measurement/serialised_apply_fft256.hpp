// ApplyFFT256 transforms in one library-wide work buffer and takes no lock.
// Every caller inside the process that goes through this function shares
// one lock: the layer's own frame measurements and any front end (the
// Python package) that offers ApplyFFT256 directly.
#pragma once

#include <cstdint>

#include "toneprobe.h"

namespace toneprobe::measure {

// ApplyFFT256(sampleRate, samples, offset, freqs, powers), never overlapping
// another call made through this function.
std::int32_t serialised_apply_fft256(std::uint32_t sampleRate, const std::int16_t* samples, std::int32_t offset,
                                     HarmonicFreqs* freqs, HarmonicPowers* powers);

}  // namespace toneprobe::measure
