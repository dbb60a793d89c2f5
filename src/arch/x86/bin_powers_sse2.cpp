// Bin powers four bins at a time with SSE2 (every x86-64 CPU has it), lane
// for lane the operations of bin_power: the same clamp, the same truncation
// and exact fractional part, the same ties-away adjustment, the same
// arithmetic shift, and squares and sum modulo 2^32.
#include <emmintrin.h>

#include "analysis/bin_powers.hpp"
#include "transform/bit_reversal.hpp"

namespace toneprobe::analysis {
namespace {

// round_half_away_clamped, lane for lane.  _mm_max_ps(x, -L) is x > -L ? x : -L
// and _mm_min_ps(y, L) is y < L ? y : L, NaN included.
inline __m128i round_half_away_clamped4(__m128 x) {
    const __m128 limit = _mm_set1_ps(1073741824.0f);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-1073741824.0f)), limit);
    const __m128i truncated = _mm_cvttps_epi32(clamped);
    const __m128 fraction = _mm_sub_ps(clamped, _mm_cvtepi32_ps(truncated));
    // Comparison masks are -1 where true: subtracting adds one, adding takes one.
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
    const __m128i down = _mm_castps_si128(_mm_cmple_ps(fraction, _mm_set1_ps(-0.5f)));
    return _mm_add_epi32(_mm_sub_epi32(truncated, up), down);
}

// Lane-wise a * a modulo 2^32.
inline __m128i square_modulo4(__m128i a) {
    const __m128i even = _mm_mul_epu32(a, a);  // lanes 0 and 2, as 64-bit products
    const __m128i oddLanes = _mm_srli_epi64(a, 32);
    const __m128i odd = _mm_mul_epu32(oddLanes, oddLanes);
    const __m128i evenLow = _mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0));
    const __m128i oddLow = _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0));
    return _mm_unpacklo_epi32(evenLow, oddLow);
}

// Powers of four bins given as two registers of two bins each.
inline __m128i powers4(__m128 bins01, __m128 bins23) {
    const __m128i first = square_modulo4(_mm_srai_epi32(round_half_away_clamped4(bins01), 12));
    const __m128i second = square_modulo4(_mm_srai_epi32(round_half_away_clamped4(bins23), 12));
    const __m128 a = _mm_castsi128_ps(first);   // re0 im0 re1 im1, squared
    const __m128 b = _mm_castsi128_ps(second);  // re2 im2 re3 im3, squared
    const __m128i re = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i im = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(re, im);
}

inline __m128 load_two_bins(const ComplexFloat* first, const ComplexFloat* second) {
    const __m128 low = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(first));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(second));
}

// Unsigned lane-wise maximum (SSE2 compares signed: flip the sign bits).
inline __m128i max_unsigned4(__m128i a, __m128i b) {
    const __m128i bias = _mm_set1_epi32(INT32_MIN);
    const __m128i aGreater = _mm_cmpgt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
    return _mm_or_si128(_mm_and_si128(aGreater, a), _mm_andnot_si128(aGreater, b));
}

}  // namespace

std::uint32_t compute_powers_sse2(const ComplexFloat* spectrum, BinOrder order, std::uint32_t* power) {
    const std::uint16_t* position = transform::kBitReversal.reversed;
    // Bin 0 does not count towards the highest power: it starts masked out.
    __m128i highest = _mm_setzero_si128();
    __m128i keep = _mm_set_epi32(-1, -1, -1, 0);
    for (std::uint32_t k = 0; k < kPowerBins; k += 4) {
        __m128 bins01;
        __m128 bins23;
        if (order == BinOrder::natural) {
            bins01 = _mm_loadu_ps(&spectrum[k].re);
            bins23 = _mm_loadu_ps(&spectrum[k + 2].re);
        } else {
            bins01 = load_two_bins(spectrum + position[k], spectrum + position[k + 1]);
            bins23 = load_two_bins(spectrum + position[k + 2], spectrum + position[k + 3]);
        }
        const __m128i powers = powers4(bins01, bins23);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(power + k), powers);
        highest = max_unsigned4(highest, _mm_and_si128(powers, keep));
        keep = _mm_set1_epi32(-1);
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), highest);
    std::uint32_t result = lanes[0];
    for (const std::uint32_t lane : lanes) {
        result = lane > result ? lane : result;
    }
    return result;
}

}  // namespace toneprobe::analysis
