/*
 * Builds the one shared bit-reversal table at compile time.
 */
#include "bit_reversal.hpp"

namespace toneprobe::transform {

constexpr BitReversalTable kBitReversal = make_bit_reversal_table();

}  // namespace toneprobe::transform
