// Bit reversal of 12-bit indices, tabulated at compile time; the reversal of
// an m-bit index is the 12-bit one shifted right by 12 - m.
#pragma once

#include <cstdint>

#include "stage_twiddles.hpp"

namespace toneprobe::transform {

// The exchanges of the full 4096-point permutation, as (i, reverse(i))
// pairs with i < reverse(i), so that the hot size runs without a
// data-dependent branch per element.
constexpr std::uint32_t kFullSizeSwaps = (kTabulatedSize - (1u << (kTabulatedStages / 2))) / 2;

struct BitReversalTable {
    std::uint16_t reversed[kTabulatedSize];
    std::uint16_t fullSizeSwaps[kFullSizeSwaps][2];
};

constexpr BitReversalTable make_bit_reversal_table() {
    BitReversalTable table{};
    for (std::uint32_t i = 0; i < kTabulatedSize; ++i) {
        std::uint32_t r = 0;
        for (std::uint32_t bit = 0; bit < kTabulatedStages; ++bit) {
            r |= ((i >> bit) & 1u) << (kTabulatedStages - 1 - bit);
        }
        table.reversed[i] = static_cast<std::uint16_t>(r);
    }
    std::uint32_t swaps = 0;
    for (std::uint32_t i = 0; i < kTabulatedSize; ++i) {
        if (i < table.reversed[i]) {
            table.fullSizeSwaps[swaps][0] = static_cast<std::uint16_t>(i);
            table.fullSizeSwaps[swaps][1] = table.reversed[i];
            ++swaps;
        }
    }
    return table;
}

extern const BitReversalTable kBitReversal;

// Exchanges element i with element reverse(i) for every i < reverse(i):
// the natural-order permutation of a decimation-in-frequency output.
inline void bit_reverse_permute_tabulated(ComplexFloat* data, std::uint32_t log2Size) {
    if (log2Size == kTabulatedStages) {
        for (const auto& swap : kBitReversal.fullSizeSwaps) {
            const ComplexFloat swapped = data[swap[0]];
            data[swap[0]] = data[swap[1]];
            data[swap[1]] = swapped;
        }
        return;
    }
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    const std::uint32_t shift = kTabulatedStages - log2Size;
    for (std::uint32_t i = 1; i < size; ++i) {
        const std::uint32_t r = kBitReversal.reversed[i] >> shift;
        if (i < r) {
            const ComplexFloat swapped = data[i];
            data[i] = data[r];
            data[r] = swapped;
        }
    }
}

}  // namespace toneprobe::transform
