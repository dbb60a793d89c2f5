// ApplyFFT256: the frame pipeline in the library's own work buffer,
// reporting the dominant tone and its second and third harmonics in Hz with
// the powers at their bins.
#include <cstring>

#include "bin_powers.hpp"
#include "conversions.hpp"
#include "frame_pipeline.hpp"

// The one piece of mutable state the library keeps: the transform area of
// ApplyFFT256.  Calls to ApplyFFT256 must therefore not overlap.  Its
// contents carry no meaning from one call to the next.  Zero-initialised
// (in .bss) and hidden like every symbol the header does not declare.
extern "C" ComplexFloat FFTWorkBuffer[TONEPROBE_FRAME_LENGTH];
ComplexFloat FFTWorkBuffer[TONEPROBE_FRAME_LENGTH];

// A bin is sampleRate / 4096 Hz wide; the scaling by 2^-12 is exact.
constexpr float kBinWidthPerHz = 1.0f / 4096.0f;

extern "C" std::int32_t ApplyFFT256(std::uint32_t sampleRate, const std::int16_t* samples,
                                    std::int32_t offset, HarmonicFreqs* freqs,
                                    HarmonicPowers* powers) {
    using namespace toneprobe::analysis;
    // compute_powers fills bins 0 ... 2047; bins 2048 ... 4095 stay 0, so a
    // harmonic beyond the reported bins reads a power of 0.
    std::uint32_t power[kFrameLength];
    std::memset(power + kPowerBins, 0, sizeof power - kPowerBins * sizeof power[0]);

    // Only the powers are reported, so the transform may leave its bins in
    // bit-reversed order; the powers are read from where each bin lies.
    const BinOrder order = transform_frame_any_order(samples + offset, FFTWorkBuffer);
    const std::uint32_t highest = compute_powers(FFTWorkBuffer, order, power);
    // The DC bin competes: its own power is the starting candidate.
    const Peak strongest = find_peak(power, power[0], highest);
    const std::uint32_t k = strongest.bin;

    const float binWidth = static_cast<float>(sampleRate) * kBinWidthPerHz;
    const float f = binWidth * static_cast<float>(k);
    freqs->fundamental = truncate_to_u32_saturating(f);
    freqs->second = truncate_to_u32_saturating(f + f);
    freqs->third = truncate_to_u32_saturating(f * 3.0f);

    powers->fundamental = strongest.power;
    powers->second = power[2 * k];
    // When 3k lies past the power array the third harmonic is reported as 0,
    // like every harmonic at or above bin 2048, rather than leaving whatever
    // the caller had stored there.
    powers->third = 3 * k < kFrameLength ? power[3 * k] : 0;
    return 1;
}
