// ApplyFFT256: the frame pipeline in the library's own work buffer,
// reporting the dominant tone and its second and third harmonics in Hz with
// the powers at their bins.
#include "bin_powers.hpp"
#include "conversions.hpp"
#include "frame_pipeline.hpp"

// The transform area of ApplyFFT256, so calls to ApplyFFT256 must not
// overlap.  Its contents carry no meaning from one call to the next.  The
// library's only other mutable state is the kernel table's cached choice
// (kernel_table.hpp), written once and the same for every thread.  Zero-initialised
// (in .bss) and hidden like every symbol the header does not declare.
extern "C" ComplexFloat FFTWorkBuffer[TONEPROBE_FRAME_LENGTH];
ComplexFloat FFTWorkBuffer[TONEPROBE_FRAME_LENGTH];

// A bin is sampleRate / 4096 Hz wide; the scaling by 2^-12 is exact.
constexpr float kBinWidthPerHz = 1.0f / 4096.0f;

extern "C" std::int32_t ApplyFFT256(std::uint32_t sampleRate, const std::int16_t* samples,
                                    std::int32_t offset, HarmonicFreqs* freqs,
                                    HarmonicPowers* powers) {
    using namespace toneprobe::analysis;
    std::uint32_t power[kPowerBins];

    // Only the powers are reported, so the transform may leave its bins in
    // bit-reversed order; the powers are read from where each bin lies.
    const std::uint32_t highest = run_frame_pipeline(toneprobe::active_kernels(), samples + offset,
                                                     FFTWorkBuffer, SpectrumUse::powersOnly, power);
    // The DC bin competes: its own power is the starting candidate.
    const Peak strongest = find_peak(power, power[0], highest);
    const std::uint32_t k = strongest.bin;

    const float binWidth = static_cast<float>(sampleRate) * kBinWidthPerHz;
    const float f = binWidth * static_cast<float>(k);
    freqs->fundamental = truncate_to_u32_saturating(f);
    freqs->second = truncate_to_u32_saturating(f + f);
    freqs->third = truncate_to_u32_saturating(f * 3.0f);

    powers->fundamental = strongest.power;
    // Only bins 0 ... 2047 have powers: a harmonic at or above bin 2048
    // reads a power of 0, the third one too when 3k lies past the 4096 bins
    // of the transform (rather than leaving whatever the caller had stored).
    powers->second = 2 * k < kPowerBins ? power[2 * k] : 0;
    powers->third = 3 * k < kPowerBins ? power[3 * k] : 0;
    return 1;
}
