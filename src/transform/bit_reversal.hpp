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

// The same permutation by blocks of 4 x 4 elements, for 4 <= log2Size <= 12,
// with the moves of `Moves`.  The walk sees an index of 2^m points as
// (a, s, b): its top two bits, its middle m - 4 bits and its low two bits.
// Bit reversal maps (a, s, b) to (rev2 b, rev s, rev2 a), so the 16
// elements of block s (four rows a of four elements b, the rows 2^(m - 2)
// apart) land in block rev s, transposed, with rows and columns in rev2
// order.  `Moves::load(first, rowStride)` reads the block at `first`, and
// `Moves::store_transposed(first, rowStride, block)` writes a block so read
// where block rev s goes; each block is read before its place is written.
//
// `Moves::kPlacesFirst`: the walk works out where both blocks are before it
// reads the first, rather than as each move needs it.  The two are the
// same steps, but GCC allocates registers by their order: with the places
// first its AArch64 code keeps everything in registers, and its 32-bit Arm
// code, with half the registers, spills; as each move needs them, the
// other way round.  Clang compiles both orders alike.
template <typename Moves>
inline void bit_reverse_permute_blocks(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t middleBits = log2Size - 4;
    const std::uint32_t rowStride = std::uint32_t{1} << (log2Size - 2);
    const std::uint32_t shift = kTabulatedStages - middleBits;
    for (std::uint32_t s = 0; s < (std::uint32_t{1} << middleBits); ++s) {
        const std::uint32_t partner = kBitReversal.reversed[s] >> shift;
        if (partner < s) {
            continue;
        }
        if constexpr (Moves::kPlacesFirst) {
            ComplexFloat* own = data + 4 * s;
            ComplexFloat* other = data + 4 * partner;
            const auto ownBlock = Moves::load(own, rowStride);
            if (partner != s) {
                Moves::store_transposed(own, rowStride, Moves::load(other, rowStride));
            }
            Moves::store_transposed(other, rowStride, ownBlock);
        } else {
            const auto ownBlock = Moves::load(data + 4 * s, rowStride);
            if (partner != s) {
                Moves::store_transposed(data + 4 * s, rowStride, Moves::load(data + 4 * partner, rowStride));
            }
            Moves::store_transposed(data + 4 * partner, rowStride, ownBlock);
        }
    }
}

}  // namespace toneprobe::transform
