// The rounding and squaring of bin_power, eight parts at a time with AVX2,
// for the power kernels and the frame pipeline's fused kernels alike.
#pragma once

#include <immintrin.h>

#define TONEPROBE_AVX2 __attribute__((target("avx2")))

namespace toneprobe::analysis::avx2 {

// round_half_away_clamped, lane for lane (see the SSE2 kernel).
TONEPROBE_AVX2 inline __m256i round_half_away_clamped8(__m256 x) {
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1073741824.0f)), _mm256_set1_ps(1073741824.0f));
    const __m256i truncated = _mm256_cvttps_epi32(clamped);
    const __m256 fraction = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(truncated));
    const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
    const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(fraction, _mm256_set1_ps(-0.5f), _CMP_LE_OQ));
    return _mm256_add_epi32(_mm256_sub_epi32(truncated, up), down);
}

// Each part rounded, shifted right by 12 bits and squared modulo 2^32.
TONEPROBE_AVX2 inline __m256i squared_parts8(__m256 bins) {
    const __m256i shifted = _mm256_srai_epi32(round_half_away_clamped8(bins), 12);
    return _mm256_mullo_epi32(shifted, shifted);  // modulo 2^32
}

}  // namespace toneprobe::analysis::avx2
