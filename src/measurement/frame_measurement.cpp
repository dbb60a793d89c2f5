// The library's results for a frame, as a client calling it gets them.
// ApplyFFT256 reports Hz and powers but not its bin k; k is the lowest bin
// of ApplyFFT's power spectrum (the same frame pipeline, bit for bit) whose
// power is ApplyFFT256's fundamental power, since ApplyFFT256 takes the
// strongest of bins 0 ... 2047 with ties to the lowest.
#include "frame_measurement.hpp"

#include <algorithm>
#include <stdexcept>

#include "serialised_apply_fft256.hpp"

namespace toneprobe::measure {
namespace {

using PowerSpectrum = std::array<std::uint32_t, TONEPROBE_REPORTED_BINS>;

// ApplyFFT256's results, with ApplyFFT's powers left in `power`.
LibraryResult library_result(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate,
                             PowerSpectrum& power) {
    LibraryResult result;
    serialised_apply_fft256(sampleRate, frame.data(), 0, &result.freqs, &result.powers);
    std::array<ComplexFloat, kFrameLength> spectrum;
    PeakBins peak;
    ApplyFFT(sampleRate, frame.data(), 0, spectrum.data(), &peak, power.data());
    const auto match = std::find(power.begin(), power.end(), result.powers.fundamental);
    if (match == power.end()) {
        throw std::logic_error("ApplyFFT and ApplyFFT256 disagree on the frame's powers");
    }
    result.bin = static_cast<std::uint32_t>(match - power.begin());
    return result;
}

// The same, its powers dropped before the figures need the stack.
LibraryResult library_result(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate) {
    PowerSpectrum power;
    return library_result(frame, sampleRate, power);
}

}  // namespace

FrameMeasurement measure_frame(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate) {
    FrameMeasurement measurement;
    measurement.library = library_result(frame, sampleRate);
    measurement.figures = compute_figures(frame, sampleRate);
    return measurement;
}

LibrarySpectrum library_spectrum(std::span<const std::int16_t, kFrameLength> frame, std::uint32_t sampleRate) {
    LibrarySpectrum spectrum;
    spectrum.bin = library_result(frame, sampleRate, spectrum.power).bin;
    return spectrum;
}

}  // namespace toneprobe::measure
