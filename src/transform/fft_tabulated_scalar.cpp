// Portable tabulated transform: stages walk memory contiguously (group by
// group, butterfly by butterfly) and run two at a time, so each element is
// loaded and stored once per pair of stages.
#include "butterfly.hpp"
#include "fft_kernels.hpp"
#include "stage_twiddles.hpp"

namespace toneprobe::transform {
namespace {

void run_stage(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const ComplexFloat* twiddles = kStageTwiddles.stage(half);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        for (std::uint32_t j = 0; j < half; ++j) {
            butterfly(data[base + j], data[base + j + half], twiddles[j]);
        }
    }
}

// The stage with half span `half` followed by the one with half / 2, on the
// four elements j, j + q, j + half, j + half + q of each group (q = half / 2).
void run_stage_pair(ComplexFloat* data, std::uint32_t size, std::uint32_t half) {
    const std::uint32_t q = half / 2;
    const ComplexFloat* first = kStageTwiddles.stage(half);
    const ComplexFloat* second = kStageTwiddles.stage(q);
    for (std::uint32_t base = 0; base < size; base += 2 * half) {
        for (std::uint32_t j = 0; j < q; ++j) {
            ComplexFloat a = data[base + j];
            ComplexFloat b = data[base + j + q];
            ComplexFloat c = data[base + j + half];
            ComplexFloat d = data[base + j + half + q];
            butterfly(a, c, first[j]);
            butterfly(b, d, first[j + q]);
            butterfly(a, b, second[j]);
            butterfly(c, d, second[j]);
            data[base + j] = a;
            data[base + j + q] = b;
            data[base + j + half] = c;
            data[base + j + half + q] = d;
        }
    }
}

}  // namespace

void fft_stages_scalar(ComplexFloat* data, std::uint32_t log2Size) {
    const std::uint32_t size = std::uint32_t{1} << log2Size;
    std::uint32_t half = size / 2;
    for (; half >= 2; half /= 4) {
        run_stage_pair(data, size, half);
    }
    if (half == 1) {
        run_stage(data, size, 1);
    }
}

}  // namespace toneprobe::transform
