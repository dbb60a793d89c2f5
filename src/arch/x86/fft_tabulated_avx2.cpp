// Tabulated transform with AVX2, chosen at run time on CPUs that have it,
// for 64 points and more.
//
// Between the first and the last pass the data are kept split: each block of
// eight complex values (64 bytes) holds its eight real parts, then its eight
// imaginary parts, so that one instruction does one operation of eight
// butterflies with no shuffling.  Stages whose butterflies lie in different
// blocks (half spans of 8 and more) run this way, two at a time, or three
// (half spans 32, 16 and 8) when their count is odd; the first pass splits
// the blocks as it loads them.  The last pass runs the three stages inside
// each block and the bit reversal together, on sets of eight blocks, and
// writes the data interleaved again in natural order.  The order in which
// elements and butterflies are visited changes, their operations do not:
// each is the scalar butterfly's, rounded the same way (compiled for AVX2
// through function attributes, with no fused multiply-add).
#include <cstdint>

#include "codegen.hpp"
#include "split8_avx2.hpp"
#include "transform/bit_reversal.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::transform {
namespace {

using namespace avx2;

// One set: its stages with half spans 4, 2 and 1, in natural order.  The
// set's blocks lie `inputStride` elements apart from `input` on; its
// output blocks go `outputStride` apart from `output` on.
TONEPROBE_AVX2 inline void run_set(const ComplexFloat* input, std::uint32_t inputStride, ComplexFloat* output,
                                   std::uint32_t outputStride) {
    Split8 v[8];
    run_set_first_stages(input, inputStride, v);
    TONEPROBE_UNROLL(8)
    for (std::uint32_t x = 0; x < 4; ++x) {
        Split8 low;
        Split8 high;
        exchange_for_last_stage(v, x, low, high);
        butterfly8(low, high, load_last_pass_twiddles(2));
        ComplexFloat* lowBlock = output + outputStride * x;
        ComplexFloat* highBlock = output + outputStride * (x + 4);
        store4(lowBlock, _mm256_unpacklo_ps(low.re, low.im));
        store4(lowBlock + 4, _mm256_unpackhi_ps(low.re, low.im));
        store4(highBlock, _mm256_unpacklo_ps(high.re, high.im));
        store4(highBlock + 4, _mm256_unpackhi_ps(high.re, high.im));
    }
}

}  // namespace

// The stages with half spans 4, 2 and 1 on split data, and the bit
// reversal: set s and set rev s are read before either is written, the
// first through a 64-element buffer.
TONEPROBE_AVX2 void fft_avx2_last_pass(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t stride = std::uint32_t{1} << (log2Size - 3);
    const std::uint32_t sets = std::uint32_t{1} << (log2Size - 6);
    const std::uint32_t shift = kTabulatedStages - (log2Size - 6);
    alignas(32) ComplexFloat held[64];
    for (std::uint32_t set = 0; set < sets; ++set) {
        const std::uint32_t partner = kBitReversal.reversed[set] >> shift;
        ComplexFloat* own = data + 8 * set;
        if (partner == set) {
            run_set(own, stride, own, stride);
        } else if (partner > set) {
            ComplexFloat* other = data + 8 * partner;
            run_set(own, stride, held, 8);
            run_set(other, stride, own, stride);
            for (std::uint32_t row = 0; row < 8; ++row) {
                store4(other + stride * row, load4(held + 8 * row));
                store4(other + stride * row + 4, load4(held + 8 * row + 4));
            }
        }
    }
}

// Needs log2Size >= 6; leaves the bins in natural order.
TONEPROBE_AVX2 void fft_avx2(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    // Every stage but the last three runs two at a time, or three at a
    // time (32, 16, 8) when their count is odd.
    std::uint32_t stagesLeft = log2Size - 3;
    std::uint32_t half = size / 2;
    bool interleaved = true;
    for (; stagesLeft >= 2 && stagesLeft != 3; stagesLeft -= 2, half /= 4) {
        if (interleaved) {
            run_stage_pair<true>(data, size, half);
        } else {
            run_stage_pair<false>(data, size, half);
        }
        interleaved = false;
    }
    if (stagesLeft == 3) {
        if (interleaved) {
            run_stage_triple<true>(data, size);
        } else {
            run_stage_triple<false>(data, size);
        }
    }
    fft_avx2_last_pass(data, log2Size);
}

}  // namespace toneprobe::transform
