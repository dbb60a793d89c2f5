// The rounding and squaring of bin_power, eight parts at a time with AVX2,
// for the power kernel and the frame kernel alike.
#pragma once

#include <immintrin.h>

#include "codegen.hpp"
#include "split8_avx2.hpp"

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

// round_half_away_clamped, shifted right by 12 bits and squared modulo
// 2^32, lane for lane.
TONEPROBE_AVX2 inline __m256i squared_parts8(__m256 bins) {
    const __m256i shifted = _mm256_srai_epi32(round_half_away_clamped8(bins), 12);
    return _mm256_mullo_epi32(shifted, shifted);  // modulo 2^32
}

// The largest of the eight lanes.
TONEPROBE_AVX2 inline std::uint32_t largest_lane(__m256i v) {
    const __m128i halves = _mm_max_epu32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    const __m128i pairs = _mm_max_epu32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i single = _mm_max_epu32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(single));
}

}  // namespace toneprobe::analysis::avx2
