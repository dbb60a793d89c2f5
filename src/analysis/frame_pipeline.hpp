// The frame pipeline that both analysis entries adapt: DC removal, window,
// transform and powers with the kernels of one table, then the peak search.
#pragma once

#include <cstdint>

#include "kernel_table.hpp"
#include "toneprobe.h"

namespace toneprobe::analysis {

constexpr std::uint32_t kFrameLength = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kFrameStages = TONEPROBE_FRAME_STAGES;

// What the caller does with the transform besides the powers.
enum class SpectrumUse {
    kept,       // handed to the caller: bins in natural order
    powersOnly  // a work area: what it holds afterwards means nothing
};

// Removes the frame's DC level and windows it into `spectrum` (4096
// elements, imaginary parts 0).
void window_frame(const std::int16_t* frame, ComplexFloat* spectrum);

// Removes the frame's DC level, windows it into `spectrum` (4096 elements),
// transforms it in place and writes the powers of bins 0 ... 2047 into
// `power`.  Returns the highest power among bins 1 ... 2047.  A table's
// frame kernels, where it has them, run the whole pipeline.
std::uint32_t run_frame_pipeline(const KernelSet& kernels, const std::int16_t* frame, ComplexFloat* spectrum,
                                 SpectrumUse use, std::uint32_t* power);

struct Peak {
    std::uint32_t bin;
    std::uint32_t power;
};

// Strongest of bins 1 ... 2047 against a starting candidate of bin 0 with
// power `bin0Candidate`; only a strictly greater power wins, so ties go to
// the lowest bin.  `highest` is the highest power among bins 1 ... 2047, as
// run_frame_pipeline returns it.
Peak find_peak(const std::uint32_t* power, std::uint32_t bin0Candidate, std::uint32_t highest);

}  // namespace toneprobe::analysis
