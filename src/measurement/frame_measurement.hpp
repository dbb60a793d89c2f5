// One frame measured twice: by the library, exactly as a client calling it
// gets it, and by the layer's own double-precision figures.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "figures.hpp"
#include "toneprobe.h"

namespace toneprobe::measure {

// ApplyFFT256's results for the frame, with the bin they come from.
struct LibraryResult {
    std::uint32_t bin = 0;    // k: the strongest of bins 0 ... 2047, DC included, as ApplyFFT256 chooses it
    HarmonicFreqs freqs{};    // k, 2k, 3k in whole Hz
    HarmonicPowers powers{};  // the powers at bins k, 2k, 3k
};

struct FrameMeasurement {
    LibraryResult library;
    Figures figures;
};

// Measures one frame.  Thread-safe: the layer serialises its ApplyFFT256
// calls (the library's one work buffer) through serialised_apply_fft256; a
// program that also calls ApplyFFT256 directly must go through it too, or
// keep those calls apart from the layer's itself.  Allocates nothing; takes about 130 KiB of the
// caller's stack (its arrays, as GCC's -fstack-usage counts them on x86-64).
FrameMeasurement measure_frame(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate);

// The library's power spectrum of a frame (ApplyFFT's bins 0 ... 2047) and
// ApplyFFT256's bin k in it: what a spectrum picture of the frame shows.
struct LibrarySpectrum {
    std::array<std::uint32_t, TONEPROBE_REPORTED_BINS> power{};
    std::uint32_t bin = 0;
};
LibrarySpectrum library_spectrum(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate);

}  // namespace toneprobe::measure
