// The twiddles of the stages between the first and the last pass of the
// x86-64 transforms, in the split blocks of eight (AVX2) or sixteen
// (AVX-512) elements those passes work on: for each block, the real parts
// in lane order, then the imaginary parts.
#pragma once

#include <cstdint>

#include "last_pass_sets.hpp"
#include "toneprobe.h"
#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform {

// The element of its block that lane L of a split register holds: each
// eight lanes in the order in which splitting two interleaved registers
// leaves them.
constexpr std::uint32_t split_lane_element(std::uint32_t lane) {
    return 8 * (lane / 8) + last_pass::kLaneElement[lane % 8];
}

// The stages with half spans `lanes` ... 2048 in blocks of `lanes`; stage
// `half` starts at float 2 (half - lanes).
template <std::uint32_t lanes>
struct SplitTwiddleTable {
    alignas(4 * lanes) float values[2 * (kTabulatedSize - lanes)];

    constexpr const float* stage(std::uint32_t half) const { return values + 2 * (half - lanes); }
};

template <std::uint32_t lanes>
constexpr SplitTwiddleTable<lanes> make_split_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    SplitTwiddleTable<lanes> table{};
    for (std::uint32_t half = lanes; half < kTabulatedSize; half *= 2) {
        for (std::uint32_t block = 0; block < half / lanes; ++block) {
            for (std::uint32_t lane = 0; lane < lanes; ++lane) {
                const ComplexFloat u = twiddles.stage(half)[lanes * block + split_lane_element(lane)];
                table.values[2 * (half - lanes) + 2 * lanes * block + lane] = u.re;
                table.values[2 * (half - lanes) + 2 * lanes * block + lanes + lane] = u.im;
            }
        }
    }
    return table;
}

}  // namespace toneprobe::transform
