// The frame pipeline shared by both analysis entries: DC removal, window,
// transform and the peak search (the powers are in bin_powers.hpp).
#pragma once

#include <cstdint>

#include "../transform/fft.hpp"
#include "toneprobe.h"

namespace toneprobe::analysis {

constexpr std::uint32_t kFrameLength = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kFrameStages = TONEPROBE_FRAME_STAGES;

// Removes the frame's DC level, windows it into `spectrum` (4096 elements)
// and transforms it in place.
void transform_frame(const std::int16_t* frame, ComplexFloat* spectrum);

// The same for a caller that reads the bins by index: the transform skips
// its final permutation where that is a pass of its own, and the result says
// where the bins are.
transform::BinOrder transform_frame_any_order(const std::int16_t* frame, ComplexFloat* spectrum);

struct Peak {
    std::uint32_t bin;
    std::uint32_t power;
};

// Strongest of bins 1 ... 2047 against a starting candidate of bin 0 with
// power `bin0Candidate`; only a strictly greater power wins, so ties go to
// the lowest bin.  `highest` is the highest power among bins 1 ... 2047, as
// compute_powers returns it.
Peak find_peak(const std::uint32_t* power, std::uint32_t bin0Candidate, std::uint32_t highest);

}  // namespace toneprobe::analysis
