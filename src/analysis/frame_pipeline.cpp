#include "frame_pipeline.hpp"

#include "codegen.hpp"
#include "conversions.hpp"
#include "hann_window.hpp"

namespace toneprobe::analysis {
namespace {

// Floor of the frame's mean: the exact 32-bit sum shifted right by 12 bits,
// so a sum of -1 gives -1.
std::int32_t frame_mean(const std::int16_t* frame) {
    std::int32_t sum = 0;
    // Where these loops are not vectorised (32-bit Arm), unrolling shares
    // the loop's own instructions among four samples.
    TONEPROBE_UNROLL(4)
    for (std::uint32_t n = 0; n < kFrameLength; ++n) {
        sum += frame[n];
    }
    return shift_right_floor(sum, kFrameStages);
}

}  // namespace

void window_frame(const std::int16_t* frame, ComplexFloat* spectrum) {
    const std::int32_t mean = frame_mean(frame);
    TONEPROBE_UNROLL(4)
    for (std::uint32_t n = 0; n < kFrameLength; ++n) {
        // The difference is an exact integer of at most 17 bits, so its
        // conversion to float is exact; only the product rounds.
        const float centred = static_cast<float>(frame[n] - mean);
        spectrum[n] = ComplexFloat{HannWindow4096[n] * centred, 0.0f};
    }
}

std::uint32_t run_frame_pipeline(const KernelSet& kernels, const std::int16_t* frame, ComplexFloat* spectrum,
                                 SpectrumUse use, std::uint32_t* power) {
    if (use == SpectrumUse::powersOnly && kernels.frame_powers != nullptr) {
        return kernels.frame_powers(frame, spectrum, power);
    }
    if (use == SpectrumUse::kept && kernels.frame_spectrum != nullptr) {
        return kernels.frame_spectrum(frame, spectrum, power);
    }
    window_frame(frame, spectrum);
    BinOrder order = kernels.transform(spectrum, kFrameStages);
    if (use == SpectrumUse::kept && order == BinOrder::bitReversed) {
        kernels.natural_order(spectrum, kFrameStages);
        order = BinOrder::natural;
    }
    return kernels.powers(spectrum, order, power);
}

// A one-pass strict search ends on the first bin that holds the highest
// power, provided that power beats the starting candidate; with the highest
// power known, only that first bin is left to find.
Peak find_peak(const std::uint32_t* power, std::uint32_t bin0Candidate, std::uint32_t highest) {
    if (highest <= bin0Candidate) {
        return Peak{0, bin0Candidate};
    }
    std::uint32_t k = 1;
    while (power[k] != highest) {
        ++k;
    }
    return Peak{k, highest};
}

}  // namespace toneprobe::analysis
