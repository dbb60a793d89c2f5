// Tabulated transform with SSE2 (every x86-64 CPU has it): two butterflies
// per instruction, on two consecutive complex values.  Each lane does the
// scalar butterfly's operations exactly.
#include <emmintrin.h>

#include <cstdint>

#include "transform/fft_kernels.hpp"
#include "transform/stage_twiddles.hpp"

namespace toneprobe::transform {
namespace {

inline __m128 load2(const ComplexFloat* p) { return _mm_loadu_ps(&p->re); }
inline void store2(ComplexFloat* p, __m128 v) { _mm_storeu_ps(&p->re, v); }

// The same twiddle in both lanes.
inline __m128 load_twiddle_twice(const ComplexFloat* p) {
    return _mm_castpd_ps(_mm_load1_pd(reinterpret_cast<const double*>(p)));
}

// u t for two complex values at once: (ur tr - ui ti, ur ti + ui tr).  The
// real parts come from a subtraction and the imaginary parts from an
// addition, each with the operands in the scalar order, so that even NaNs
// come out as the scalar butterfly makes them.
inline __m128 rotate(__m128 t, __m128 u) {
    const __m128 ur = _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 ui = _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 swapped = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 direct = _mm_mul_ps(ur, t);         // ur tr, ur ti
    const __m128 crossed = _mm_mul_ps(ui, swapped);  // ui ti, ui tr
    const __m128 realLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, 0, -1));
    return _mm_or_ps(_mm_and_ps(realLanes, _mm_sub_ps(direct, crossed)),
                     _mm_andnot_ps(realLanes, _mm_add_ps(direct, crossed)));
}

inline void butterfly2(__m128& top, __m128& bottom, __m128 u) {
    const __m128 t = _mm_sub_ps(top, bottom);
    top = _mm_add_ps(top, bottom);
    bottom = rotate(t, u);
}

// The stages with half spans `half` and half / 2 (half >= 4) together.
void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    const ComplexFloat* first = kStageTwiddles.stage(half);
    const ComplexFloat* second = kStageTwiddles.stage(q);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        ComplexFloat* group = data + base;
        for (std::uint32_t j = 0; j < q; j += 2) {
            __m128 a = load2(group + j);
            __m128 b = load2(group + j + q);
            __m128 c = load2(group + j + half);
            __m128 d = load2(group + j + half + q);
            butterfly2(a, c, load2(first + j));
            butterfly2(b, d, load2(first + j + q));
            const __m128 u = load2(second + j);
            butterfly2(a, b, u);
            butterfly2(c, d, u);
            store2(group + j, a);
            store2(group + j + q, b);
            store2(group + j + half, c);
            store2(group + j + half + q, d);
        }
    }
}

// The last two stages (half spans 2 and 1) on each group of four elements.
void run_last_two_stages(ComplexFloat* data, std::uint32_t size) {
    const __m128 second = load2(kStageTwiddles.stage(2));
    const __m128 last = load_twiddle_twice(kStageTwiddles.stage(1));
    for (std::uint32_t base = 0; base < size; base += 4) {
        __m128 low = load2(data + base);       // c0 c1
        __m128 high = load2(data + base + 2);  // c2 c3
        butterfly2(low, high, second);
        __m128 even = _mm_movelh_ps(low, high);  // c0 c2
        __m128 odd = _mm_movehl_ps(high, low);   // c1 c3
        butterfly2(even, odd, last);
        store2(data + base, _mm_movelh_ps(even, odd));
        store2(data + base + 2, _mm_movehl_ps(odd, even));
    }
}

// The last stage alone (half span 1), four elements at a time.
void run_last_stage(ComplexFloat* data, std::uint32_t size) {
    const __m128 last = load_twiddle_twice(kStageTwiddles.stage(1));
    for (std::uint32_t base = 0; base < size; base += 4) {
        const __m128 low = load2(data + base);
        const __m128 high = load2(data + base + 2);
        __m128 even = _mm_movelh_ps(low, high);
        __m128 odd = _mm_movehl_ps(high, low);
        butterfly2(even, odd, last);
        store2(data + base, _mm_movelh_ps(even, odd));
        store2(data + base + 2, _mm_movehl_ps(odd, even));
    }
}

}  // namespace

// Needs log2Size >= 2.
void fft_stages_sse2(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    std::uint32_t half = size / 2;
    for (; half >= 4; half /= 4) {
        run_stage_pair(data, size, half);
    }
    if (half == 2) {
        run_last_two_stages(data, size);
    } else {
        run_last_stage(data, size);
    }
}

}  // namespace toneprobe::transform
