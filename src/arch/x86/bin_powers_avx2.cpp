// Bin powers eight bins at a time with AVX2, chosen at run time: lane for
// lane the operations of bin_power, as in the SSE2 kernel.
#include "analysis/bin_powers.hpp"
#include "codegen.hpp"
#include "part_squares_avx2.hpp"
#include "split8_avx2.hpp"
#include "transform/bit_reversal.hpp"

namespace toneprobe::analysis {
namespace {

using avx2::squared_parts8;

// Powers of eight bins given as two registers of four bins each.
TONEPROBE_AVX2 inline __m256i powers8(__m256 bins0123, __m256 bins4567) {
    const __m256 a = _mm256_castsi256_ps(squared_parts8(bins0123));  // r0 i0 r1 i1 | r2 i2 r3 i3
    const __m256 b = _mm256_castsi256_ps(squared_parts8(bins4567));  // r4 i4 r5 i5 | r6 i6 r7 i7
    const __m256i re = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i im = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    // Sums in the order p0 p1 p4 p5 | p2 p3 p6 p7.
    return _mm256_permute4x64_epi64(_mm256_add_epi32(re, im), _MM_SHUFFLE(3, 1, 2, 0));
}

TONEPROBE_AVX2 inline __m256 load_four_bins(const ComplexFloat* spectrum, const std::uint16_t* position) {
    const __m128 low = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(spectrum + position[0])),
                                    reinterpret_cast<const __m64*>(spectrum + position[1]));
    const __m128 high = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(spectrum + position[2])),
                                     reinterpret_cast<const __m64*>(spectrum + position[3]));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

}  // namespace

TONEPROBE_AVX2 std::uint32_t compute_powers_avx2(const ComplexFloat* spectrum, BinOrder order,
                                                 std::uint32_t* power) {
    const std::uint16_t* position = transform::kBitReversal.reversed;
    // Bin 0 does not count towards the highest power: it starts masked out.
    __m256i highest = _mm256_setzero_si256();
    __m256i keep = _mm256_set_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
    for (std::uint32_t k = 0; k < kPowerBins; k += 8) {
        __m256 bins0123;
        __m256 bins4567;
        if (order == BinOrder::natural) {
            bins0123 = _mm256_loadu_ps(&spectrum[k].re);
            bins4567 = _mm256_loadu_ps(&spectrum[k + 4].re);
        } else {
            bins0123 = load_four_bins(spectrum, position + k);
            bins4567 = load_four_bins(spectrum, position + k + 4);
        }
        const __m256i powers = powers8(bins0123, bins4567);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(power + k), powers);
        highest = _mm256_max_epu32(highest, _mm256_and_si256(powers, keep));
        keep = _mm256_set1_epi32(-1);
    }
    return avx2::largest_lane(highest);
}

}  // namespace toneprobe::analysis
