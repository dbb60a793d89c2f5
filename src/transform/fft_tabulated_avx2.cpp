// Tabulated transform with AVX2, chosen at run time on CPUs that have it:
// four butterflies per instruction.  The code is compiled for AVX2 through
// function attributes, without fused multiply-add (a separate CPU feature
// the attributes do not enable, and -ffp-contract=off in any case), so each
// lane does the scalar butterfly's operations exactly.
#include <immintrin.h>

#include <cstdint>

#include "fft_kernels.hpp"
#include "stage_twiddles.hpp"

#define TONEPROBE_AVX2 __attribute__((target("avx2")))

namespace toneprobe::transform {
namespace {

TONEPROBE_AVX2 inline __m256 load4(const ComplexFloat* p) { return _mm256_loadu_ps(&p->re); }
TONEPROBE_AVX2 inline void store4(ComplexFloat* p, __m256 v) { _mm256_storeu_ps(&p->re, v); }

// u t for four complex values at once: (ur tr - ui ti, ur ti + ui tr).
TONEPROBE_AVX2 inline __m256 rotate(__m256 t, __m256 u) {
    const __m256 direct = _mm256_mul_ps(_mm256_moveldup_ps(u), t);
    const __m256 crossed = _mm256_mul_ps(_mm256_movehdup_ps(u), _mm256_permute_ps(t, 0xB1));
    return _mm256_addsub_ps(direct, crossed);
}

TONEPROBE_AVX2 inline void butterfly4(__m256& top, __m256& bottom, __m256 u) {
    const __m256 t = _mm256_sub_ps(top, bottom);
    top = _mm256_add_ps(top, bottom);
    bottom = rotate(t, u);
}

// The stages with half spans `half` and half / 2 (half >= 8) together.
TONEPROBE_AVX2 void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    const ComplexFloat* first = kStageTwiddles.stage(half);
    const ComplexFloat* second = kStageTwiddles.stage(q);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < q; j += 4) {
            __m256 a = load4(group + j);
            __m256 b = load4(group + j + q);
            __m256 c = load4(group + j + half);
            __m256 d = load4(group + j + half + q);
            butterfly4(a, c, load4(first + j));
            butterfly4(b, d, load4(first + j + q));
            const __m256 u = load4(second + j);
            butterfly4(a, b, u);
            butterfly4(c, d, u);
            store4(group + j, a);
            store4(group + j + q, b);
            store4(group + j + half, c);
            store4(group + j + half + q, d);
        }
    }
}

// The last stages, eight elements (c0 ... c7) at a time in two registers:
// from the stage with half span `firstHalf` (4, 2 or 1) down to 1.
template <std::uint32_t firstHalf>
TONEPROBE_AVX2 void run_last_stages(ComplexFloat* data, std::uint32_t size) {
    const __m256 fourth = load4(kStageTwiddles.stage(4));
    const __m256 second = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(kStageTwiddles.stage(2)));
    const __m256 last = _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(kStageTwiddles.stage(1))));
    for (std::uint32_t base = 0; base < size; base += 8) {
        __m256 low = load4(data + base);       // c0 c1 c2 c3
        __m256 high = load4(data + base + 4);  // c4 c5 c6 c7
        if constexpr (firstHalf >= 4) {
            butterfly4(low, high, fourth);
        }
        if constexpr (firstHalf >= 2) {
            __m256 tops = _mm256_permute2f128_ps(low, high, 0x20);     // c0 c1 c4 c5
            __m256 bottoms = _mm256_permute2f128_ps(low, high, 0x31);  // c2 c3 c6 c7
            butterfly4(tops, bottoms, second);
            low = tops;
            high = bottoms;
        }
        // Pairs of neighbours: the even elements against the odd ones.
        __m256 even = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(low), _mm256_castps_pd(high)));
        __m256 odd = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(low), _mm256_castps_pd(high)));
        butterfly4(even, odd, last);
        low = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(even), _mm256_castps_pd(odd)));
        high = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(even), _mm256_castps_pd(odd)));
        if constexpr (firstHalf >= 2) {
            store4(data + base, _mm256_permute2f128_ps(low, high, 0x20));
            store4(data + base + 4, _mm256_permute2f128_ps(low, high, 0x31));
        } else {
            store4(data + base, low);
            store4(data + base + 4, high);
        }
    }
}

}  // namespace

// Needs log2Size >= 3.
TONEPROBE_AVX2 void fft_stages_avx2(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    std::uint32_t half = size / 2;
    for (; half >= 8; half /= 4) {
        run_stage_pair(data, size, half);
    }
    if (half == 4) {
        run_last_stages<4>(data, size);
    } else if (half == 2) {
        run_last_stages<2>(data, size);
    } else {
        run_last_stages<1>(data, size);
    }
}

}  // namespace toneprobe::transform
