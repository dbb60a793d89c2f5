#include "frame_pipeline.hpp"

#include "../transform/fft.hpp"
#include "conversions.hpp"
#include "hann_window.hpp"

namespace toneprobe::analysis {
namespace {

// Floor of the frame's mean: the exact 32-bit sum shifted right by 12 bits,
// so a sum of -1 gives -1.
std::int32_t frame_mean(const std::int16_t* frame) {
    std::int32_t sum = 0;
    for (std::uint32_t n = 0; n < kFrameLength; ++n) {
        sum += frame[n];
    }
    return shift_right_floor(sum, kFrameStages);
}

}  // namespace

void transform_frame(const std::int16_t* frame, ComplexFloat* spectrum) {
    const std::int32_t mean = frame_mean(frame);
    for (std::uint32_t n = 0; n < kFrameLength; ++n) {
        // The difference is an exact integer of at most 17 bits, so its
        // conversion to float is exact; only the product rounds.
        const float centred = static_cast<float>(frame[n] - mean);
        spectrum[n] = ComplexFloat{HannWindow4096[n] * centred, 0.0f};
    }
    transform::dif_fft_in_place(spectrum, kFrameStages);
}

// The bins of a 16-bit frame stay below 65535 times the window's sum (about
// 1.35e8) in magnitude, far inside the range where rounding does not clamp.
std::uint32_t bin_power(ComplexFloat bin) {
    const auto a = static_cast<std::uint32_t>(shift_right_floor(round_half_away_clamped(bin.re), 12));
    const auto b = static_cast<std::uint32_t>(shift_right_floor(round_half_away_clamped(bin.im), 12));
    return a * a + b * b;
}

void compute_powers_scalar(const ComplexFloat* spectrum, std::uint32_t* power) {
    for (std::uint32_t k = 0; k < kReportedBins; ++k) {
        power[k] = bin_power(spectrum[k]);
    }
}

void compute_powers(const ComplexFloat* spectrum, std::uint32_t* power) {
#if defined(__x86_64__)
    compute_powers_sse2(spectrum, power);
#else
    compute_powers_scalar(spectrum, power);
#endif
}

// The strict search, as two passes that vectorise: the highest power, then
// the first bin that holds it.  Only a bin above the starting candidate wins,
// and the first such bin is the lowest one, as a one-pass strict search finds.
Peak find_peak(const std::uint32_t* power, std::uint32_t bin0Candidate) {
    std::uint32_t highest = bin0Candidate;
    for (std::uint32_t k = 1; k < kReportedBins; ++k) {
        highest = power[k] > highest ? power[k] : highest;
    }
    if (highest == bin0Candidate) {
        return Peak{0, bin0Candidate};
    }
    std::uint32_t k = 1;
    while (power[k] != highest) {
        ++k;
    }
    return Peak{k, highest};
}

}  // namespace toneprobe::analysis
