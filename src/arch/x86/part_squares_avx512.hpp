// The rounding and squaring of bin_power, sixteen parts at a time with
// AVX-512F, for the power kernel and the frame kernel alike.
#pragma once

#include <immintrin.h>

#include "codegen.hpp"
#include "split16_avx512.hpp"

namespace toneprobe::analysis::avx512 {

// round_half_away_clamped, shifted right by 12 bits and squared modulo
// 2^32, lane for lane, as the SSE2 and AVX2 power kernels do it: the same
// clamp (max and min keep the bound for NaN), the same truncation and exact
// fractional part, the same ties-away adjustment.
TONEPROBE_AVX512 inline __m512i squared_parts16(__m512 x) {
    using transform::avx512::kAllLanes;
    const __m512 low = _mm512_set1_ps(-1073741824.0f);
    const __m512 high = _mm512_set1_ps(1073741824.0f);
    const __m512 clamped = _mm512_maskz_min_ps(kAllLanes, _mm512_maskz_max_ps(kAllLanes, x, low), high);
    const __m512i truncated = _mm512_maskz_cvttps_epi32(kAllLanes, clamped);
    const __m512 fraction = _mm512_sub_ps(clamped, _mm512_maskz_cvtepi32_ps(kAllLanes, truncated));
    const __mmask16 up = _mm512_cmp_ps_mask(fraction, _mm512_set1_ps(0.5f), _CMP_GE_OQ);
    const __mmask16 down = _mm512_cmp_ps_mask(fraction, _mm512_set1_ps(-0.5f), _CMP_LE_OQ);
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i roundedUp = _mm512_mask_add_epi32(truncated, up, truncated, one);
    const __m512i rounded = _mm512_mask_sub_epi32(roundedUp, down, roundedUp, one);
    const __m512i shifted = _mm512_maskz_srai_epi32(kAllLanes, rounded, 12);
    return _mm512_maskz_mullo_epi32(kAllLanes, shifted, shifted);  // modulo 2^32
}

// The largest of the sixteen lanes.
TONEPROBE_AVX512 inline std::uint32_t largest_lane(__m512i v) {
    const __m256i halves = _mm256_max_epu32(transform::avx512::lower_eight(v), transform::avx512::upper_eight(v));
    const __m128i quarters = _mm_max_epu32(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    const __m128i pairs = _mm_max_epu32(quarters, _mm_shuffle_epi32(quarters, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i single = _mm_max_epu32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(single));
}

}  // namespace toneprobe::analysis::avx512
