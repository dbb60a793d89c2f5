// Bit-reversal permutation for 32-bit Arm by blocks of 4 x 4 elements,
// moved through NEON registers two complex values at a time.  NEON loads and
// stores move bits unchanged: unlike its arithmetic, they flush nothing.
#include <arm_neon.h>

#include <cstdint>

#include "transform/bit_reversal.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::transform {
namespace {

// rev2, the reversal of two bits: the order of the blocks' rows and columns.
constexpr std::uint32_t kReverse2[4] = {0, 2, 1, 3};

// Row i holds row rev2 i of the block, two elements per register.
struct Block {
    float32x4_t pair[4][2];
};

// Element b of loaded row i.
inline float32x2_t element(const Block& block, std::uint32_t i, std::uint32_t b) {
    const float32x4_t pair = block.pair[i][b / 2];
    return b % 2 == 0 ? vget_low_f32(pair) : vget_high_f32(pair);
}

// The moves of bit_reverse_permute_blocks.
struct BlockMoves {
    static constexpr bool kPlacesFirst = false;

    static Block load(const ComplexFloat* first, std::uint32_t rowStride) {
        Block block;
        for (std::uint32_t i = 0; i < 4; ++i) {
            const float* row = &first[rowStride * kReverse2[i]].re;
            block.pair[i][0] = vld1q_f32(row);
            block.pair[i][1] = vld1q_f32(row + 4);
        }
        return block;
    }

    // Row r, column c of the destination is element rev2 r of loaded row c.
    static void store_transposed(ComplexFloat* first, std::uint32_t rowStride, const Block& block) {
        for (std::uint32_t r = 0; r < 4; ++r) {
            float* row = &first[rowStride * r].re;
            const std::uint32_t b = kReverse2[r];
            vst1q_f32(row, vcombine_f32(element(block, 0, b), element(block, 1, b)));
            vst1q_f32(row + 4, vcombine_f32(element(block, 2, b), element(block, 3, b)));
        }
    }
};

}  // namespace

void bit_reverse_permute_moves(ComplexFloat* data, std::uint32_t log2Size) {
    bit_reverse_permute_blocks<BlockMoves>(data, log2Size);
}

}  // namespace toneprobe::transform
