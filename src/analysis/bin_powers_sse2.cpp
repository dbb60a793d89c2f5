// Bin powers four bins at a time with SSE2 (every x86-64 CPU has it), lane
// for lane the operations of the scalar bin_power: the same clamp, the same
// truncation and exact fractional part, the same ties-away adjustment, the
// same arithmetic shift, and squares and sum modulo 2^32.
#include <emmintrin.h>

#include "frame_pipeline.hpp"

namespace toneprobe::analysis {
namespace {

// round_half_away_clamped, lane for lane.  _mm_max_ps(x, -L) is x > -L ? x : -L
// and _mm_min_ps(y, L) is y < L ? y : L, NaN included.
inline __m128i round_half_away_clamped4(__m128 x) {
    const __m128 limit = _mm_set1_ps(1073741824.0f);
    const __m128 clamped = _mm_min_ps(_mm_max_ps(x, _mm_sub_ps(_mm_setzero_ps(), limit)), limit);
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

}  // namespace

void compute_powers_sse2(const ComplexFloat* spectrum, std::uint32_t* power) {
    for (std::uint32_t k = 0; k < kReportedBins; k += 4) {
        const float* parts = &spectrum[k].re;
        // Parts of bins k, k+1 and of bins k+2, k+3: re, im, re, im.
        const __m128i first = square_modulo4(_mm_srai_epi32(round_half_away_clamped4(_mm_loadu_ps(parts)), 12));
        const __m128i second = square_modulo4(_mm_srai_epi32(round_half_away_clamped4(_mm_loadu_ps(parts + 4)), 12));
        const __m128 a = _mm_castsi128_ps(first);
        const __m128 b = _mm_castsi128_ps(second);
        const __m128i re = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i im = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(power + k), _mm_add_epi32(re, im));
    }
}

}  // namespace toneprobe::analysis
