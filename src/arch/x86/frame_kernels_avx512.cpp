// The frame pipeline in one kernel with AVX-512F: the DC removal and the
// window run inside the transform's first pass, so the windowed frame never
// goes through memory on its own.
//
// A kept spectrum is the AVX-512 transform's, every operation of every
// butterfly done, bit for bit; its powers follow from it.  For the powers
// only, they are taken from the registers of the last pass, and two kinds
// of work are left out, neither of which changes a power:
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
#include "analysis/bin_powers.hpp"
#include "analysis/conversions.hpp"
#include "analysis/hann_window.hpp"
#include "codegen.hpp"
#include "part_squares_avx512.hpp"
#include "split16_avx512.hpp"
#include "transform/bit_reversal.hpp"

namespace toneprobe::analysis {
namespace {

constexpr std::uint32_t kLength = TONEPROBE_FRAME_LENGTH;
constexpr std::uint32_t kStages = TONEPROBE_FRAME_STAGES;

using transform::avx512::butterfly16;
using transform::avx512::kAllLanes;
using transform::avx512::load_twiddles16;
using transform::avx512::lower_eight;
using transform::avx512::Split16;
using transform::avx512::store_split16;
using transform::avx512::upper_eight;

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
    const __m256i halves = _mm256_add_epi32(lower_eight(sum), upper_eight(sum));
    const __m128i quarters = _mm_add_epi32(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    const __m128i pairs = _mm_add_epi32(quarters, _mm_shuffle_epi32(quarters, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i single = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return shift_right_floor(_mm_cvtsi128_si32(single), static_cast<int>(kStages));
}

// Samples n ... n + 15 less the mean (exact in float) times the window, in
// the split blocks' lane order.
TONEPROBE_AVX512 inline __m512 windowed16(const std::int16_t* frame, __m512i mean, std::uint32_t n) {
    const __m512i centred = _mm512_sub_epi32(load_samples16(frame + n), mean);
    const __m512 windowed =
        _mm512_mul_ps(_mm512_loadu_ps(HannWindow4096 + n), _mm512_maskz_cvtepi32_ps(kAllLanes, centred));
    return transform::avx512::to_lane_order(windowed);
}

// The window and the stages with half spans 2048 and 1024, leaving blocks
// of sixteen split in `work`.  For a spectrum that is kept, each butterfly
// does all its operations, on imaginary parts of +0 as the portable
// pipeline windows them; for the powers only, the products by those zeros
// and the sums with them are left out.
template <bool keptSpectrum>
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
        const Split16 uAC = load_twiddles16(half, j);
        const Split16 uBD = load_twiddles16(half, j + q);
        const Split16 u = load_twiddles16(q, j);
        if constexpr (keptSpectrum) {
            Split16 topA{a, zero};
            Split16 topB{b, zero};
            Split16 bottomC{c, zero};
            Split16 bottomD{d, zero};
            butterfly16(topA, bottomC, uAC);
            butterfly16(topB, bottomD, uBD);
            butterfly16(topA, topB, u);
            butterfly16(bottomC, bottomD, u);
            store_split16(work + j, topA);
            store_split16(work + j + q, topB);
            store_split16(work + j + half, bottomC);
            store_split16(work + j + half + q, bottomD);
        } else {
            // Half span 2048 on real values: the bottoms are u t with t real.
            const __m512 tAC = _mm512_sub_ps(a, c);
            const __m512 tBD = _mm512_sub_ps(b, d);
            const __m512 topA = _mm512_add_ps(a, c);
            const __m512 topB = _mm512_add_ps(b, d);
            Split16 bottomC{_mm512_mul_ps(uAC.re, tAC), _mm512_mul_ps(uAC.im, tAC)};
            Split16 bottomD{_mm512_mul_ps(uBD.re, tBD), _mm512_mul_ps(uBD.im, tBD)};
            // Half span 1024: the tops are still real.
            const __m512 tAB = _mm512_sub_ps(topA, topB);
            store_split16(work + j, Split16{_mm512_add_ps(topA, topB), zero});
            store_split16(work + j + q, Split16{_mm512_mul_ps(u.re, tAB), _mm512_mul_ps(u.im, tAB)});
            butterfly16(bottomC, bottomD, u);
            store_split16(work + j + half, bottomC);
            store_split16(work + j + half + q, bottomD);
        }
    }
}

// The passes between the first and the last: half spans 512 and 256, 128
// and 64, then 32, 16 and 8, leaving set pairs for the last pass.
TONEPROBE_AVX512 void run_middle_passes(ComplexFloat* work) {
    transform::avx512::run_split16_stage_pair(work, kLength, kLength / 8);
    transform::avx512::run_split16_stage_pair(work, kLength, kLength / 32);
    transform::avx512::run_split16_last_block_stages(work, kLength, false, true,
                                                      transform::avx512::EightsLayout::setPairs);
}

// Lane R of the powers in natural order (set s's bins, then its partner's)
// comes from lane kPowerLanes[R] of the last stage's registers, where the
// half h set's quarter c lies in quarter 2 c + h and lane L of that set's
// AVX2 register holds element kLaneElement[L] (its own inverse).
struct PowerLaneTable {
    alignas(64) std::int32_t lanes[16];
};

constexpr PowerLaneTable make_power_lane_table() {
    PowerLaneTable table{};
    for (std::uint32_t r = 0; r < 16; ++r) {
        const std::uint32_t set = r / 8;
        const std::uint32_t lane = transform::last_pass::kLaneElement[r % 8];
        table.lanes[r] = static_cast<std::int32_t>(4 * (2 * (lane / 4) + set) + lane % 4);
    }
    return table;
}

constexpr PowerLaneTable kPowerLanes = make_power_lane_table();

// The last pass on set pairs (split16_avx512.hpp), its last stage for the
// tops only, and the powers of those bins (0 ... 2047) written in natural
// order.  Returns the highest power among bins 1 ... 2047.
TONEPROBE_AVX512 std::uint32_t run_last_pass_powers(const ComplexFloat* work, std::uint32_t* power) {
    using namespace transform::avx512;
    constexpr std::uint32_t stride = kLength / 8;
    constexpr std::uint32_t sets = kLength / 64;
    constexpr std::uint32_t shift = transform::kTabulatedStages - (kStages - 6);
    constexpr std::uint32_t mask = set_pair_mask(sets);
    const __m512i naturalOrder = _mm512_load_si512(kPowerLanes.lanes);
    // Bin 0 does not count towards the highest power: it starts masked out.
    __m512i highest = _mm512_setzero_si512();
    __mmask16 keep = 0xFFFE;
    for (std::uint32_t set = 0; set < sets; set += 2) {
        Split16 v[8];
        run_pair_first_stages(work + 8 * set, work + 8 * (set ^ mask), stride, v);
        std::uint32_t* even = power + 8 * (transform::kBitReversal.reversed[set] >> shift);
        std::uint32_t* odd = power + 8 * (transform::kBitReversal.reversed[set ^ mask] >> shift);
        TONEPROBE_UNROLL(8)
        for (std::uint32_t x = 0; x < 4; ++x) {
            Split16 top;
            Split16 bottom;
            exchange_pair_for_last_stage(v, x, top, bottom);
            const __m512 re = _mm512_add_ps(top.re, bottom.re);
            const __m512 im = _mm512_add_ps(top.im, bottom.im);
            const __m512i powers = permute_lanes(
                naturalOrder, _mm512_add_epi32(analysis::avx512::squared_parts16(re), analysis::avx512::squared_parts16(im)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + stride * x), lower_eight(powers));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + stride * x), upper_eight(powers));
            highest = _mm512_mask_max_epu32(highest, keep, highest, powers);
            keep = kAllLanes;
        }
    }
    return analysis::avx512::largest_lane(highest);
}

}  // namespace

TONEPROBE_AVX512 std::uint32_t frame_powers_avx512(const std::int16_t* frame, ComplexFloat* work,
                                                   std::uint32_t* power) {
    run_windowed_first_pass<false>(frame, work);
    run_middle_passes(work);
    return run_last_pass_powers(work, power);
}

TONEPROBE_AVX512 std::uint32_t frame_spectrum_avx512(const std::int16_t* frame, ComplexFloat* spectrum,
                                                     std::uint32_t* power) {
    run_windowed_first_pass<true>(frame, spectrum);
    run_middle_passes(spectrum);
    transform::avx512::run_last_pass_on_set_pairs(spectrum, kStages);
    return compute_powers_avx512(spectrum, BinOrder::natural, power);
}

}  // namespace toneprobe::analysis
