// The layout of the transform's last pass on x86-64, shared by the AVX2
// pass and the AVX-512 one, which runs two of its sets at a time: the split
// blocks' lane order, the sets and their lane exchanges, and the twiddles
// of the three stages the pass runs.
#pragma once

#include <cstdint>

#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform::last_pass {

// Lane L of a split register holds element kLaneElement[L] of its block: the
// order in which splitting two interleaved registers leaves them.
inline constexpr std::uint32_t kLaneElement[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// The last pass sees the index of an element of 2^m points as (a, s, r):
// its top three bits, its middle m - 6 bits and its low three bits.  Bit
// reversal maps (a, s, r) to (rev3 r, rev s, rev3 a), so the 64 elements of
// set s (eight blocks of eight, one block per a) land in the 64 places of
// set rev s.
//
// Eight registers of real parts and eight of imaginary parts hold a set,
// register g holding block a = rev3 g to begin with.  Three rounds each
// exchange one bit of the lane number with one bit of the register number
// (unpacking 32-bit lanes, exchanging 128-bit halves, unpacking 64-bit
// pairs), and each round brings the bit of r that the next stage works on
// into the register number, so that every stage pairs whole registers:
//
//   before anything      lane bits (r0, r2, r1)  register bits (a2, a1, a0)
//   after the 1st round  lane bits (a2, r0, r1)  register bits (r2, a1, a0)
//   after the 2nd round  lane bits (a2, r0, a1)  register bits (r2, r1, a0)
//   after the 3rd round  lane bits (a2, a0, a1)  register bits (r2, r1, r0)
//
// (bits listed from the lowest; the lane bits start as the split layout of
// kLaneElement leaves them).  Register g then holds element r = rev3 g of
// every block, bound for block g of the destination set, and its lanes are
// in the order that interleaving real and imaginary parts (unpacklo,
// unpackhi) turns into elements 0 ... 7 of that block.
inline constexpr std::uint32_t kReverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The twiddles of the three stages in lane order after the round before
// each: the stage with half span 4 uses u[2 r1 + r0] (lane bits 2 and 1),
// the one with 2 u[r0] (lane bit 1), the one with 1 u[0].
struct LastPassTwiddleTable {
    alignas(32) float values[3][2][8];  // stage, real or imaginary part, lane
};

constexpr LastPassTwiddleTable make_last_pass_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    LastPassTwiddleTable table{};
    for (std::uint32_t lane = 0; lane < 8; ++lane) {
        const ComplexFloat u[3] = {twiddles.stage(4)[2 * (lane >> 2) + ((lane >> 1) & 1u)],
                                   twiddles.stage(2)[(lane >> 1) & 1u], twiddles.stage(1)[0]};
        for (std::uint32_t stage = 0; stage < 3; ++stage) {
            table.values[stage][0][lane] = u[stage].re;
            table.values[stage][1][lane] = u[stage].im;
        }
    }
    return table;
}

inline constexpr LastPassTwiddleTable kLastPassTwiddles = make_last_pass_twiddle_table();

// The registers whose 128-bit halves the second round exchanges with those
// of register x + 2.
inline constexpr std::uint32_t kHalvesFirsts[4] = {0, 1, 4, 5};
}  // namespace toneprobe::transform::last_pass
