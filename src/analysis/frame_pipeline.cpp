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

std::uint32_t bin_power(ComplexFloat bin) {
    const auto a = static_cast<std::uint32_t>(shift_right_floor(round_half_away_to_i32(bin.re), 12));
    const auto b = static_cast<std::uint32_t>(shift_right_floor(round_half_away_to_i32(bin.im), 12));
    return a * a + b * b;
}

void compute_powers(const ComplexFloat* spectrum, std::uint32_t* power) {
    for (std::uint32_t k = 0; k < kReportedBins; ++k) {
        power[k] = bin_power(spectrum[k]);
    }
}

Peak find_peak(const std::uint32_t* power, std::uint32_t bin0Candidate) {
    Peak best{0, bin0Candidate};
    for (std::uint32_t k = 1; k < kReportedBins; ++k) {
        if (power[k] > best.power) {
            best = Peak{k, power[k]};
        }
    }
    return best;
}

}  // namespace toneprobe::analysis
