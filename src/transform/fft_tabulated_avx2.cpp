// Tabulated transform with AVX2, chosen at run time on CPUs that have it.
//
// Between the first and the last pass the data are kept split: each block of
// eight complex values (64 bytes) holds its eight real parts, then its eight
// imaginary parts, so that one instruction does one operation of eight
// butterflies with no shuffling.  Stages whose butterflies lie in different
// blocks (half spans of 8 and more) run this way, two at a time; the first
// pass splits the blocks as it loads them and the last pass joins them again
// before the last three stages, which pair elements of the same block.  The
// order in which elements and butterflies are visited changes, their
// operations do not: each is the scalar butterfly's, rounded the same way
// (compiled for AVX2 through function attributes, with no fused
// multiply-add).
#include <immintrin.h>

#include <cstdint>

#include "fft_kernels.hpp"
#include "stage_twiddles.hpp"

#define TONEPROBE_AVX2 __attribute__((target("avx2")))

namespace toneprobe::transform {
namespace {

// Lane L of a split register holds element kLaneElement[L] of its block: the
// order in which splitting two interleaved registers leaves them.
constexpr std::uint32_t kLaneElement[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// The twiddles of the stages with half spans 8 ... 2048 in split blocks:
// for each block of eight, the real parts in lane order, then the imaginary
// parts.  Stage `half` starts at float 2 (half - 8).
struct SplitTwiddleTable {
    alignas(32) float values[2 * (kTabulatedSize - 8)];

    constexpr const float* stage(std::uint32_t half) const { return values + 2 * (half - 8); }
};

constexpr SplitTwiddleTable make_split_twiddle_table() {
    const StageTwiddleTable twiddles = make_stage_twiddle_table();
    SplitTwiddleTable table{};
    for (std::uint32_t half = 8; half < kTabulatedSize; half *= 2) {
        for (std::uint32_t block = 0; block < half / 8; ++block) {
            for (std::uint32_t lane = 0; lane < 8; ++lane) {
                const ComplexFloat u = twiddles.stage(half)[8 * block + kLaneElement[lane]];
                table.values[2 * (half - 8) + 16 * block + lane] = u.re;
                table.values[2 * (half - 8) + 16 * block + 8 + lane] = u.im;
            }
        }
    }
    return table;
}

constexpr SplitTwiddleTable kSplitTwiddles = make_split_twiddle_table();

// Eight complex values, split.
struct Split8 {
    __m256 re;
    __m256 im;
};

TONEPROBE_AVX2 inline __m256 load4(const ComplexFloat* p) { return _mm256_loadu_ps(&p->re); }
TONEPROBE_AVX2 inline void store4(ComplexFloat* p, __m256 v) { _mm256_storeu_ps(&p->re, v); }

// A block of eight, from either layout.
template <bool interleaved>
TONEPROBE_AVX2 inline Split8 load_block(const ComplexFloat* block) {
    if constexpr (interleaved) {
        const __m256 low = load4(block);       // c0 c1 c2 c3
        const __m256 high = load4(block + 4);  // c4 c5 c6 c7
        return Split8{_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)),
                      _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))};
    } else {
        const float* parts = &block->re;
        return Split8{_mm256_loadu_ps(parts), _mm256_loadu_ps(parts + 8)};
    }
}

TONEPROBE_AVX2 inline void store_split(ComplexFloat* block, Split8 v) {
    float* parts = &block->re;
    _mm256_storeu_ps(parts, v.re);
    _mm256_storeu_ps(parts + 8, v.im);
}

TONEPROBE_AVX2 inline Split8 load_twiddles(std::uint32_t half, std::uint32_t j) {
    const float* parts = kSplitTwiddles.stage(half) + 2 * j;
    return Split8{_mm256_load_ps(parts), _mm256_load_ps(parts + 8)};
}

// Eight butterflies: t = top - bottom, top = top + bottom, bottom = u t.
TONEPROBE_AVX2 inline void butterfly8(Split8& top, Split8& bottom, Split8 u) {
    const __m256 tRe = _mm256_sub_ps(top.re, bottom.re);
    const __m256 tIm = _mm256_sub_ps(top.im, bottom.im);
    top.re = _mm256_add_ps(top.re, bottom.re);
    top.im = _mm256_add_ps(top.im, bottom.im);
    bottom.re = _mm256_sub_ps(_mm256_mul_ps(u.re, tRe), _mm256_mul_ps(u.im, tIm));
    bottom.im = _mm256_add_ps(_mm256_mul_ps(u.re, tIm), _mm256_mul_ps(u.im, tRe));
}

// The stages with half spans `half` and half / 2 (half >= 16), on the four
// blocks j, j + q, j + half, j + half + q of each group (q = half / 2).
template <bool interleavedInput>
TONEPROBE_AVX2 void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < q; j += 8) {
            Split8 a = load_block<interleavedInput>(group + j);
            Split8 b = load_block<interleavedInput>(group + j + q);
            Split8 c = load_block<interleavedInput>(group + j + half);
            Split8 d = load_block<interleavedInput>(group + j + half + q);
            butterfly8(a, c, load_twiddles(half, j));
            butterfly8(b, d, load_twiddles(half, j + q));
            const Split8 u = load_twiddles(q, j);
            butterfly8(a, b, u);
            butterfly8(c, d, u);
            store_split(group + j, a);
            store_split(group + j + q, b);
            store_split(group + j + half, c);
            store_split(group + j + half + q, d);
        }
    }
}

// u t for four interleaved complex values: (ur tr - ui ti, ur ti + ui tr).
TONEPROBE_AVX2 inline __m256 rotate(__m256 t, __m256 u) {
    const __m256 direct = _mm256_mul_ps(_mm256_moveldup_ps(u), t);
    const __m256 crossed = _mm256_mul_ps(_mm256_movehdup_ps(u), _mm256_permute_ps(t, 0xB1));
    return _mm256_addsub_ps(direct, crossed);
}

TONEPROBE_AVX2 inline void butterfly4(__m256& top, __m256& bottom, __m256 u) {
    const __m256 t = _mm256_sub_ps(top, bottom);
    top = _mm256_add_ps(top, bottom);
    bottom = rotate(t, u);
}

// The twiddles of the three stages inside a block, interleaved.
struct BlockTwiddles {
    __m256 fourth;  // u0 ... u3 of the stage with half span 4
    __m256 second;  // u0 u1 u0 u1 of the stage with half span 2
    __m256 last;    // u0 four times, the stage with half span 1
};

TONEPROBE_AVX2 inline BlockTwiddles load_block_twiddles() {
    return BlockTwiddles{
        load4(kStageTwiddles.stage(4)),
        _mm256_broadcast_ps(reinterpret_cast<const __m128*>(kStageTwiddles.stage(2))),
        _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(kStageTwiddles.stage(1))))};
}

// The stages with half spans 4, 2 and 1 on one block, c0 ... c3 in `low` and
// c4 ... c7 in `high`, interleaved.
TONEPROBE_AVX2 inline void run_block_stages(__m256& low, __m256& high, const BlockTwiddles& u) {
    butterfly4(low, high, u.fourth);
    __m256 tops = _mm256_permute2f128_ps(low, high, 0x20);     // c0 c1 c4 c5
    __m256 bottoms = _mm256_permute2f128_ps(low, high, 0x31);  // c2 c3 c6 c7
    butterfly4(tops, bottoms, u.second);
    // Pairs of neighbours: the even elements against the odd ones.
    __m256 even = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(tops), _mm256_castps_pd(bottoms)));
    __m256 odd = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(tops), _mm256_castps_pd(bottoms)));
    butterfly4(even, odd, u.last);
    tops = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(even), _mm256_castps_pd(odd)));
    bottoms = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(even), _mm256_castps_pd(odd)));
    low = _mm256_permute2f128_ps(tops, bottoms, 0x20);
    high = _mm256_permute2f128_ps(tops, bottoms, 0x31);
}

// Joins a split block into its interleaved halves c0 ... c3 and c4 ... c7.
TONEPROBE_AVX2 inline void join(Split8 v, __m256& low, __m256& high) {
    low = _mm256_unpacklo_ps(v.re, v.im);
    high = _mm256_unpackhi_ps(v.re, v.im);
}

// The last pass: the stage with half span 8 when `withEighth` (on pairs of
// blocks), then the three stages inside each block; leaves the data
// interleaved.
template <bool interleavedInput, bool withEighth>
TONEPROBE_AVX2 void run_last_pass(ComplexFloat* data, std::uint32_t size) {
    const BlockTwiddles u = load_block_twiddles();
    constexpr std::uint32_t kStep = withEighth ? 16 : 8;
    for (std::uint32_t base = 0; base < size; base += kStep) {
        Split8 first = load_block<interleavedInput>(data + base);
        __m256 low;
        __m256 high;
        if constexpr (withEighth) {
            Split8 second = load_block<interleavedInput>(data + base + 8);
            butterfly8(first, second, load_twiddles(8, 0));
            join(second, low, high);
            run_block_stages(low, high, u);
            store4(data + base + 8, low);
            store4(data + base + 12, high);
        }
        join(first, low, high);
        run_block_stages(low, high, u);
        store4(data + base, low);
        store4(data + base + 4, high);
    }
}

// Small sizes: the last stages on interleaved data, eight elements at a time.
TONEPROBE_AVX2 void run_eight_point_blocks(ComplexFloat* data, std::uint32_t size) {
    const BlockTwiddles u = load_block_twiddles();
    for (std::uint32_t base = 0; base < size; base += 8) {
        __m256 low = load4(data + base);
        __m256 high = load4(data + base + 4);
        run_block_stages(low, high, u);
        store4(data + base, low);
        store4(data + base + 4, high);
    }
}

}  // namespace

// Needs log2Size >= 3.
TONEPROBE_AVX2 void fft_stages_avx2(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    if (size == 8) {
        run_eight_point_blocks(data, size);
        return;
    }
    std::uint32_t half = size / 2;
    bool interleaved = true;
    for (; half >= 16; half /= 4) {
        if (interleaved) {
            run_stage_pair<true>(data, size, half);
        } else {
            run_stage_pair<false>(data, size, half);
        }
        interleaved = false;
    }
    // half is now 8 or 4.
    if (half == 8) {
        if (interleaved) {
            run_last_pass<true, true>(data, size);
        } else {
            run_last_pass<false, true>(data, size);
        }
    } else if (interleaved) {
        run_last_pass<true, false>(data, size);
    } else {
        run_last_pass<false, false>(data, size);
    }
}

}  // namespace toneprobe::transform
