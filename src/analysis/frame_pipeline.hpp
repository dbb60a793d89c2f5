// The frame pipeline shared by both analysis entries: DC removal, window,
// transform, integer powers and the peak search.
#pragma once

#include <cstdint>

#include "toneprobe.h"

namespace toneprobe::analysis {

constexpr std::uint32_t kFrameLength = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kFrameStages = TONEPROBE_FRAME_STAGES;
constexpr std::uint32_t kReportedBins = TONEPROBE_REPORTED_BINS;

// Removes the frame's DC level, windows it into `spectrum` (4096 elements)
// and transforms it in place.
void transform_frame(const std::int16_t* frame, ComplexFloat* spectrum);

// Power of one bin: both parts rounded half away from zero, shifted right
// arithmetically by 12 bits, squared and summed modulo 2^32.
std::uint32_t bin_power(ComplexFloat bin);

// Writes the powers of bins 0 ... 2047 of `spectrum` into `power`.
void compute_powers(const ComplexFloat* spectrum, std::uint32_t* power);

// The same one bin at a time (the reference), and four at a time with SSE2.
void compute_powers_scalar(const ComplexFloat* spectrum, std::uint32_t* power);
#if defined(__x86_64__)
void compute_powers_sse2(const ComplexFloat* spectrum, std::uint32_t* power);
#endif

struct Peak {
    std::uint32_t bin;
    std::uint32_t power;
};

// Strongest of bins 1 ... 2047 against a starting candidate of bin 0 with
// power `bin0Candidate`; only a strictly greater power wins, so ties go to
// the lowest bin.
Peak find_peak(const std::uint32_t* power, std::uint32_t bin0Candidate);

}  // namespace toneprobe::analysis
