// The frame pipeline in one kernel with AVX-512F, for frames whose spectrum
// is not kept: the DC removal and the window run inside the transform's
// first pass, and the powers are taken from the registers of its last pass,
// so the windowed frame and the spectrum never go through memory on their
// own.  Two kinds of work are left out, neither of which changes a power:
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
// Everything else is the transform's own operations, each rounded on its
// own (compiled for AVX-512F through function attributes, no fused
// multiply-add).
#include "../transform/bit_reversal.hpp"
#include "../transform/split16_avx512.hpp"
#include "../transform/split8_avx2.hpp"
#include "bin_powers.hpp"
#include "conversions.hpp"
#include "hann_window.hpp"
#include "part_squares_avx2.hpp"

namespace toneprobe::analysis {
namespace {

constexpr std::uint32_t kLength = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kStages = TONEPROBE_FRAME_STAGES;

using transform::avx512::load_twiddles16;
using transform::avx512::Split16;

// The zero-masking forms with every lane kept are the plain instructions;
// GCC 12 warns about the undefined mask source of the plain intrinsics.
constexpr __mmask16 kAllLanes = 0xFFFF;

TONEPROBE_AVX512 inline __m512i load_samples16(const std::int16_t* samples) {
    return _mm512_maskz_cvtepi16_epi32(kAllLanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples)));
}

// Floor of the frame's mean, as the portable pipeline takes it: the exact
// 32-bit sum shifted right by 12 bits.
TONEPROBE_AVX512 std::int32_t frame_mean(const std::int16_t* frame) {
    __m512i sum = _mm512_setzero_si512();
    for (std::uint32_t n = 0; n < kLength; n += 16) {
        sum = _mm512_add_epi32(sum, load_samples16(frame + n));
    }
    const __m256i halves = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, sum, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xFF, sum, 1));
    const __m128i quarters = _mm_add_epi32(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    const __m128i pairs = _mm_add_epi32(quarters, _mm_shuffle_epi32(quarters, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i single = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return shift_right_floor(_mm_cvtsi128_si32(single), static_cast<int>(kStages));
}

// Samples n ... n + 15 less the mean (exact in float) times the window.
TONEPROBE_AVX512 inline __m512 windowed16(const std::int16_t* frame, __m512i mean, std::uint32_t n) {
    const __m512i centred = _mm512_sub_epi32(load_samples16(frame + n), mean);
    return _mm512_mul_ps(_mm512_loadu_ps(HannWindow4096 + n), _mm512_maskz_cvtepi32_ps(kAllLanes, centred));
}

// The window and the stages with half spans 2048 and 1024, leaving blocks
// of sixteen split in `work`.
TONEPROBE_AVX512 void run_windowed_first_pass(const std::int16_t* frame, ComplexFloat* work) {
    constexpr std::uint32_t half = kLength / 2;
    constexpr std::uint32_t q = half / 2;
    const __m512i mean = _mm512_set1_epi32(frame_mean(frame));
    const __m512 zero = _mm512_setzero_ps();
    for (std::uint32_t j = 0; j < q; j += 16) {
        const __m512 a = windowed16(frame, mean, j);
        const __m512 b = windowed16(frame, mean, j + q);
        const __m512 c = windowed16(frame, mean, j + half);
        const __m512 d = windowed16(frame, mean, j + half + q);
        // Half span 2048 on real values: the bottoms are u t with t real.
        const Split16 uAC = load_twiddles16(half, j);
        const Split16 uBD = load_twiddles16(half, j + q);
        const __m512 tAC = _mm512_sub_ps(a, c);
        const __m512 tBD = _mm512_sub_ps(b, d);
        const __m512 topA = _mm512_add_ps(a, c);
        const __m512 topB = _mm512_add_ps(b, d);
        Split16 bottomC{_mm512_mul_ps(uAC.re, tAC), _mm512_mul_ps(uAC.im, tAC)};
        Split16 bottomD{_mm512_mul_ps(uBD.re, tBD), _mm512_mul_ps(uBD.im, tBD)};
        // Half span 1024: the tops are still real.
        const Split16 u = load_twiddles16(q, j);
        const __m512 tAB = _mm512_sub_ps(topA, topB);
        transform::avx512::store_split16(work + j, Split16{_mm512_add_ps(topA, topB), zero});
        transform::avx512::store_split16(work + j + q, Split16{_mm512_mul_ps(u.re, tAB), _mm512_mul_ps(u.im, tAB)});
        transform::avx512::butterfly16(bottomC, bottomD, u);
        transform::avx512::store_split16(work + j + half, bottomC);
        transform::avx512::store_split16(work + j + half + q, bottomD);
    }
}

// The AVX2 transform's last pass on blocks of eight split in `work`, its
// last stage for the tops only, and the powers of those bins (0 ... 2047)
// written in natural order.  Returns the highest power among bins
// 1 ... 2047.
TONEPROBE_AVX512 std::uint32_t run_last_pass_powers(const ComplexFloat* work, std::uint32_t* power) {
    using namespace transform::avx2;
    constexpr std::uint32_t stride = kLength / 8;
    constexpr std::uint32_t sets = kLength / 64;
    constexpr std::uint32_t shift = transform::kTabulatedStages - (kStages - 6);
    // Lane L of the last stage's registers holds element kLaneElement[L] of
    // its destination block; kLaneElement is its own inverse.
    const __m256i naturalOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    // Bin 0 does not count towards the highest power: it starts masked out.
    __m256i highest = _mm256_setzero_si256();
    __m256i keep = _mm256_set_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
    for (std::uint32_t set = 0; set < sets; ++set) {
        Split8 v[8];
        run_set_first_stages(work + 8 * set, stride, v);
        std::uint32_t* out = power + 8 * (transform::kBitReversal.reversed[set] >> shift);
        TONEPROBE_UNROLLED
        for (std::uint32_t x = 0; x < 4; ++x) {
            Split8 top;
            Split8 bottom;
            exchange_for_last_stage(v, x, top, bottom);
            const __m256 re = _mm256_add_ps(top.re, bottom.re);
            const __m256 im = _mm256_add_ps(top.im, bottom.im);
            const __m256i powers = _mm256_add_epi32(analysis::avx2::squared_parts8(re), analysis::avx2::squared_parts8(im));
            const __m256i inOrder = _mm256_permutevar8x32_epi32(powers, naturalOrder);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + stride * x), inOrder);
            highest = _mm256_max_epu32(highest, _mm256_and_si256(inOrder, keep));
            keep = _mm256_set1_epi32(-1);
        }
    }
    const __m128i halves = _mm_max_epu32(_mm256_castsi256_si128(highest), _mm256_extracti128_si256(highest, 1));
    const __m128i pairs = _mm_max_epu32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i single = _mm_max_epu32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(single));
}

}  // namespace

TONEPROBE_AVX512 std::uint32_t frame_powers_avx512(const std::int16_t* frame, ComplexFloat* work,
                                                   std::uint32_t* power) {
    run_windowed_first_pass(frame, work);
    transform::avx512::run_split16_stage_pair(work, kLength, kLength / 8);
    transform::avx512::run_split16_stage_pair(work, kLength, kLength / 32);
    transform::avx512::run_split16_last_block_stages(work, kLength, false, true);
    return run_last_pass_powers(work, power);
}

}  // namespace toneprobe::analysis
