// The frame pipeline for the powers only in one kernel with AVX2: the DC
// removal and the window run inside the transform's first pass, and the
// powers are taken from the registers of its last pass, so neither the
// windowed frame nor the spectrum goes through memory on its own.
//
// As in the AVX-512 frame kernel (frame_kernels_avx512.cpp), two kinds of
// work are left out, neither of which changes a power:
//
// - The windowed frame is real, so the imaginary parts entering the first
//   stage are +0 and the first stage's tops stay real through the second
//   stage.  A product by such a zero and a sum with it can only change the
//   sign of a zero result: x - (+-0) and x + (+-0) are x for every non-zero
//   x.  Every value is finite here, so each later operation, given the same
//   values up to the sign of zeros, gives the same values up to the sign of
//   zeros; a power reads -0 and +0 alike.
// - Bins 2048 and above have no power, and they are the bottoms of the last
//   stage: only its tops are computed.
//
// Everything else is the AVX2 transform's own operations, each rounded on
// its own (compiled for AVX2 through function attributes, no fused
// multiply-add).
#include "analysis/conversions.hpp"
#include "analysis/frame_kernels.hpp"
#include "analysis/hann_window.hpp"
#include "codegen.hpp"
#include "part_squares_avx2.hpp"
#include "split8_avx2.hpp"
#include "transform/bit_reversal.hpp"

namespace toneprobe::analysis {
namespace {

constexpr std::uint32_t kLength = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kStages = TONEPROBE_FRAME_STAGES;

using transform::avx2::butterfly8;
using transform::avx2::load_twiddles;
using transform::avx2::Split8;
using transform::avx2::store_split;

TONEPROBE_AVX2 inline __m256i load_samples8(const std::int16_t* samples) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
}

// Floor of the frame's mean, as the portable pipeline takes it: the exact
// 32-bit sum shifted right by 12 bits.
TONEPROBE_AVX2 std::int32_t frame_mean(const std::int16_t* frame) {
    __m256i sum = _mm256_setzero_si256();
    for (std::uint32_t n = 0; n < kLength; n += 8) {
        sum = _mm256_add_epi32(sum, load_samples8(frame + n));
    }
    const __m128i halves = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const __m128i pairs = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i single = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return shift_right_floor(_mm_cvtsi128_si32(single), static_cast<int>(kStages));
}

// Exchanges the middle two 64-bit pairs: elements 0 1 2 3 4 5 6 7 go to
// lanes in the split blocks' order 0 1 4 5 2 3 6 7, and back.
TONEPROBE_AVX2 inline __m256 swap_middle_pairs(__m256 v) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

TONEPROBE_AVX2 inline __m256i swap_middle_pairs(__m256i v) {
    return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));
}

// Samples n ... n + 7 less the mean (exact in float) times the window, in
// the split blocks' lane order.
TONEPROBE_AVX2 inline __m256 windowed8(const std::int16_t* frame, __m256i mean, std::uint32_t n) {
    const __m256i centred = _mm256_sub_epi32(load_samples8(frame + n), mean);
    return swap_middle_pairs(_mm256_mul_ps(_mm256_loadu_ps(HannWindow4096 + n), _mm256_cvtepi32_ps(centred)));
}

// The window and the stages with half spans 2048 and 1024 on real values,
// leaving blocks of eight split in `work`: the products by the zero
// imaginary parts and the sums with them are left out.
TONEPROBE_AVX2 void run_windowed_first_pass(const std::int16_t* frame, ComplexFloat* work) {
    constexpr std::uint32_t half = kLength / 2;
    constexpr std::uint32_t q = half / 2;
    const __m256i mean = _mm256_set1_epi32(frame_mean(frame));
    const __m256 zero = _mm256_setzero_ps();
    for (std::uint32_t j = 0; j < q; j += 8) {
        const __m256 a = windowed8(frame, mean, j);
        const __m256 b = windowed8(frame, mean, j + q);
        const __m256 c = windowed8(frame, mean, j + half);
        const __m256 d = windowed8(frame, mean, j + half + q);
        const Split8 uAC = load_twiddles(half, j);
        const Split8 uBD = load_twiddles(half, j + q);
        const Split8 u = load_twiddles(q, j);
        // Half span 2048 on real values: the bottoms are u t with t real.
        const __m256 tAC = _mm256_sub_ps(a, c);
        const __m256 tBD = _mm256_sub_ps(b, d);
        const __m256 topA = _mm256_add_ps(a, c);
        const __m256 topB = _mm256_add_ps(b, d);
        Split8 bottomC{_mm256_mul_ps(uAC.re, tAC), _mm256_mul_ps(uAC.im, tAC)};
        Split8 bottomD{_mm256_mul_ps(uBD.re, tBD), _mm256_mul_ps(uBD.im, tBD)};
        // Half span 1024: the tops are still real.
        const __m256 tAB = _mm256_sub_ps(topA, topB);
        store_split(work + j, Split8{_mm256_add_ps(topA, topB), zero});
        store_split(work + j + q, Split8{_mm256_mul_ps(u.re, tAB), _mm256_mul_ps(u.im, tAB)});
        butterfly8(bottomC, bottomD, u);
        store_split(work + j + half, bottomC);
        store_split(work + j + half + q, bottomD);
    }
}

// The passes between the first and the last, as the AVX2 transform runs
// them: half spans 512 and 256, 128 and 64, then 32, 16 and 8.
TONEPROBE_AVX2 void run_middle_passes(ComplexFloat* work) {
    transform::avx2::run_stage_pair<false>(work, kLength, kLength / 8);
    transform::avx2::run_stage_pair<false>(work, kLength, kLength / 32);
    transform::avx2::run_stage_triple<false>(work, kLength);
}

// The last pass set by set, its last stage for the tops only (output blocks
// 0 ... 3 of each set, bins 0 ... 2047), and the powers of those bins
// written in natural order.  Returns the highest power among bins
// 1 ... 2047.
TONEPROBE_AVX2 std::uint32_t run_last_pass_powers(const ComplexFloat* work, std::uint32_t* power) {
    constexpr std::uint32_t stride = kLength / 8;
    constexpr std::uint32_t sets = kLength / 64;
    constexpr std::uint32_t shift = transform::kTabulatedStages - (kStages - 6);
    // Bin 0 does not count towards the highest power: it starts masked out.
    __m256i highest = _mm256_setzero_si256();
    __m256i keep = _mm256_set_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
    for (std::uint32_t set = 0; set < sets; ++set) {
        Split8 v[8];
        transform::avx2::run_set_first_stages(work + 8 * set, stride, v);
        std::uint32_t* output = power + 8 * (transform::kBitReversal.reversed[set] >> shift);
        TONEPROBE_UNROLL(8)
        for (std::uint32_t x = 0; x < 4; ++x) {
            Split8 top;
            Split8 bottom;
            transform::avx2::exchange_for_last_stage(v, x, top, bottom);
            const __m256 re = _mm256_add_ps(top.re, bottom.re);
            const __m256 im = _mm256_add_ps(top.im, bottom.im);
            const __m256i powers =
                swap_middle_pairs(_mm256_add_epi32(avx2::squared_parts8(re), avx2::squared_parts8(im)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + stride * x), powers);
            highest = _mm256_max_epu32(highest, _mm256_and_si256(powers, keep));
            keep = _mm256_set1_epi32(-1);
        }
    }
    return avx2::largest_lane(highest);
}

}  // namespace

TONEPROBE_AVX2 std::uint32_t frame_powers_avx2(const std::int16_t* frame, ComplexFloat* work, std::uint32_t* power) {
    run_windowed_first_pass(frame, work);
    run_middle_passes(work);
    return run_last_pass_powers(work, power);
}

}  // namespace toneprobe::analysis
