// The running twiddles of every transform stage up to 4096 points, as the
// stage recurrence produces them, tabulated at compile time.
//
// A stage whose butterflies are `half` apart starts from u = (1, 0) and
// advances it by u.re <- u.re wr + u.im wi, u.im <- u.im wr - u.re wi, with
// (wr, wi) the single-precision cosine and sine of 3.1415926535 / half.  The
// sequence depends only on `half`, so one table serves every size up to 4096
// points, and the table holds exactly the values the recurrence computes at
// run time (compile-time float arithmetic rounds each operation the same way).
#pragma once

#include <cstdint>

#include "stage_rotations.hpp"
#include "toneprobe.h"

namespace toneprobe::transform {

// Transforms of up to 2^kTabulatedStages points run from the tables.
constexpr std::uint32_t kTabulatedStages = 12;
constexpr std::uint32_t kTabulatedSize = std::uint32_t{1} << kTabulatedStages;

// The rotation steps come from the table generator; a test compares them
// with this platform's sincos.
static_assert(sizeof kStageRotation / sizeof kStageRotation[0] == kTabulatedStages);

// One step of the running twiddle: u e^(-i theta), each product and sum
// rounded on its own.
constexpr ComplexFloat advance_twiddle(ComplexFloat u, ComplexFloat w) {
    const float re = u.re * w.re + u.im * w.im;
    const float im = u.im * w.re - u.re * w.im;
    return ComplexFloat{re, im};
}

struct StageTwiddleTable {
    // The twiddles of the stage with half span h (a power of two up to 2048)
    // are entries h - 1 ... 2h - 2.
    alignas(32) ComplexFloat values[kTabulatedSize - 1];

    constexpr const ComplexFloat* stage(std::uint32_t half) const { return values + (half - 1); }
};

constexpr StageTwiddleTable make_stage_twiddle_table() {
    StageTwiddleTable table{};
    for (std::uint32_t s = 0; s < kTabulatedStages; ++s) {
        const std::uint32_t half = std::uint32_t{1} << s;
        ComplexFloat u{1.0f, 0.0f};
        for (std::uint32_t j = 0; j < half; ++j) {
            table.values[half - 1 + j] = u;
            u = advance_twiddle(u, kStageRotation[s]);
        }
    }
    return table;
}

extern const StageTwiddleTable kStageTwiddles;

}  // namespace toneprobe::transform
