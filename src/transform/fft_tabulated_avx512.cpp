// Tabulated transform with AVX-512F, chosen at run time on CPUs that have
// it, for 64 points and more.
//
// The stages whose butterflies lie in different blocks of sixteen (half
// spans 16 and more) run two at a time on data split in such blocks
// (split16_avx512.hpp), or three at the end (half spans 32, 16 and 8) when
// their count is odd; the first pass splits the blocks as it loads them.
// The stage with half span 8 pairs the two halves of each block: the last
// block pass gathers the halves of two blocks into whole registers for it
// and then leaves blocks of eight split as the AVX2 transform's last pass
// reads them, which runs the three stages inside each block of eight and the
// bit reversal.  The order in which elements and butterflies are visited
// changes, their operations do not.
#include "fft_kernels.hpp"
#include "split16_avx512.hpp"

namespace toneprobe::transform::avx512 {
namespace {

// The twiddles of the stage with half span 8, for both halves of a register.
struct Half8TwiddleTable {
    alignas(64) float re[16];
    alignas(64) float im[16];
};

constexpr Half8TwiddleTable make_half8_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    Half8TwiddleTable table{};
    for (std::uint32_t lane = 0; lane < 16; ++lane) {
        table.re[lane] = twiddles.stage(8)[lane % 8].re;
        table.im[lane] = twiddles.stage(8)[lane % 8].im;
    }
    return table;
}

constexpr Half8TwiddleTable kHalf8Twiddles = make_half8_twiddle_table();

// The stage with half span 8 on blocks a and b (sixteen elements each, a
// first), stored as four blocks of eight split the AVX2 way: eight real
// parts in the lane order {0, 1, 4, 5, 2, 3, 6, 7}, then the imaginary ones.
TONEPROBE_AVX512 inline void run_half8_and_store_eights(ComplexFloat* out, Split16 a, Split16 b) {
    // Lanes 0 ... 7 from a, 8 ... 15 from b: the first or the second half
    // of each block.
    constexpr int kFirstHalves = 0x44;
    constexpr int kSecondHalves = 0xEE;
    // (The zero-masking form with every lane kept is the plain shuffle;
    // GCC 12 warns about the undefined mask source of the plain intrinsic.)
    constexpr __mmask16 kAll = 0xFFFF;
    Split16 top{_mm512_maskz_shuffle_f32x4(kAll, a.re, b.re, kFirstHalves),
                _mm512_maskz_shuffle_f32x4(kAll, a.im, b.im, kFirstHalves)};
    Split16 bottom{_mm512_maskz_shuffle_f32x4(kAll, a.re, b.re, kSecondHalves),
                   _mm512_maskz_shuffle_f32x4(kAll, a.im, b.im, kSecondHalves)};
    butterfly16(top, bottom, Split16{_mm512_load_ps(kHalf8Twiddles.re), _mm512_load_ps(kHalf8Twiddles.im)});
    // Block of eight from lanes 0 ... 7 (or 8 ... 15) of a split pair.
    const __m512i firstEight = _mm512_set_epi32(23, 22, 19, 18, 21, 20, 17, 16, 7, 6, 3, 2, 5, 4, 1, 0);
    const __m512i secondEight = _mm512_add_epi32(firstEight, _mm512_set1_epi32(8));
    _mm512_storeu_ps(&out[0].re, _mm512_permutex2var_ps(top.re, firstEight, top.im));
    _mm512_storeu_ps(&out[8].re, _mm512_permutex2var_ps(bottom.re, firstEight, bottom.im));
    _mm512_storeu_ps(&out[16].re, _mm512_permutex2var_ps(top.re, secondEight, top.im));
    _mm512_storeu_ps(&out[24].re, _mm512_permutex2var_ps(bottom.re, secondEight, bottom.im));
}

template <bool interleaved>
TONEPROBE_AVX512 inline Split16 load_block16(const ComplexFloat* block) {
    if constexpr (interleaved) {
        return load_interleaved16(block);
    } else {
        return load_split16(block);
    }
}

template <bool interleavedInput>
TONEPROBE_AVX512 void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < q; j += 16) {
            Split16 a = load_block16<interleavedInput>(group + j);
            Split16 b = load_block16<interleavedInput>(group + j + q);
            Split16 c = load_block16<interleavedInput>(group + j + half);
            Split16 d = load_block16<interleavedInput>(group + j + half + q);
            butterfly16(a, c, load_twiddles16(half, j));
            butterfly16(b, d, load_twiddles16(half, j + q));
            const Split16 u = load_twiddles16(q, j);
            butterfly16(a, b, u);
            butterfly16(c, d, u);
            store_split16(group + j, a);
            store_split16(group + j + q, b);
            store_split16(group + j + half, c);
            store_split16(group + j + half + q, d);
        }
    }
}

template <bool interleavedInput>
TONEPROBE_AVX512 void run_last_block_stages(ComplexFloat* data, std::uint32_t size, bool withHalf32) {
    const Split16 u16 = load_twiddles16(16, 0);
    if (!withHalf32) {
        for (std::uint32_t base = 0; base < size; base += 32) {
            Split16 a = load_block16<interleavedInput>(data + base);
            Split16 b = load_block16<interleavedInput>(data + base + 16);
            butterfly16(a, b, u16);
            run_half8_and_store_eights(data + base, a, b);
        }
        return;
    }
    const Split16 u32Low = load_twiddles16(32, 0);
    const Split16 u32High = load_twiddles16(32, 16);
    for (std::uint32_t base = 0; base < size; base += 64) {
        ComplexFloat* group = data + base;
        Split16 a = load_block16<interleavedInput>(group);
        Split16 c = load_block16<interleavedInput>(group + 32);
        butterfly16(a, c, u32Low);
        Split16 b = load_block16<interleavedInput>(group + 16);
        Split16 d = load_block16<interleavedInput>(group + 48);
        butterfly16(b, d, u32High);
        butterfly16(a, b, u16);
        butterfly16(c, d, u16);
        run_half8_and_store_eights(group, a, b);
        run_half8_and_store_eights(group + 32, c, d);
    }
}

}  // namespace

TONEPROBE_AVX512 void run_split16_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    run_stage_pair<false>(data, size, half);
}

TONEPROBE_AVX512 void run_split16_last_block_stages(ComplexFloat* data, std::uint32_t size, bool interleavedInput,
                                                    bool withHalf32) {
    if (interleavedInput) {
        run_last_block_stages<true>(data, size, withHalf32);
    } else {
        run_last_block_stages<false>(data, size, withHalf32);
    }
}

}  // namespace toneprobe::transform::avx512

namespace toneprobe::transform {

// Needs log2Size >= 6; leaves the bins in natural order.
TONEPROBE_AVX512 void fft_avx512(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    // The stages above the last three run two at a time, the last two or
    // three of them in the last block pass.
    std::uint32_t stagesLeft = log2Size - 3;
    std::uint32_t half = size / 2;
    bool interleaved = true;
    for (; stagesLeft > 3; stagesLeft -= 2, half /= 4) {
        if (interleaved) {
            avx512::run_stage_pair<true>(data, size, half);
        } else {
            avx512::run_stage_pair<false>(data, size, half);
        }
        interleaved = false;
    }
    avx512::run_split16_last_block_stages(data, size, interleaved, stagesLeft == 3);
    fft_avx2_last_pass(data, log2Size);
}

}  // namespace toneprobe::transform
