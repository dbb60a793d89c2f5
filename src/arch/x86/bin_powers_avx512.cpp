// Bin powers sixteen bins at a time with AVX-512F, chosen at run time: lane
// for lane the operations of bin_power, as in the SSE2 and AVX2 kernels.
#include "analysis/bin_powers.hpp"
#include "codegen.hpp"
#include "part_squares_avx512.hpp"
#include "split16_avx512.hpp"

namespace toneprobe::analysis {

TONEPROBE_AVX512 std::uint32_t compute_powers_avx512(const ComplexFloat* spectrum, BinOrder order,
                                                     std::uint32_t* power) {
    // The AVX-512 transform leaves its bins in natural order; gathering
    // bit-reversed ones sixteen at a time runs slower than the AVX2 kernel's
    // loads.
    if (order == BinOrder::bitReversed) {
        return compute_powers_avx2(spectrum, order, power);
    }
    // The real, or imaginary, parts of two interleaved registers in bin order.
    const __m512i realParts = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i imaginaryParts = _mm512_add_epi32(realParts, _mm512_set1_epi32(1));
    // Bin 0 does not count towards the highest power: it starts masked out.
    __m512i highest = _mm512_setzero_si512();
    __mmask16 keep = 0xFFFE;
    for (std::uint32_t k = 0; k < kPowerBins; k += 16) {
        const __m512 first = _mm512_loadu_ps(&spectrum[k].re);
        const __m512 second = _mm512_loadu_ps(&spectrum[k + 8].re);
        const __m512 re = _mm512_permutex2var_ps(first, realParts, second);
        const __m512 im = _mm512_permutex2var_ps(first, imaginaryParts, second);
        const __m512i powers = _mm512_add_epi32(avx512::squared_parts16(re), avx512::squared_parts16(im));
        _mm512_storeu_si512(power + k, powers);
        highest = _mm512_mask_max_epu32(highest, keep, highest, powers);
        keep = transform::avx512::kAllLanes;
    }
    return avx512::largest_lane(highest);
}

}  // namespace toneprobe::analysis
