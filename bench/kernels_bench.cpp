// Speed of each transform and power kernel this CPU runs, called directly
// (the public entries always take the fastest): so the SSE2 path, which
// CPUs without AVX2 run, is measured on any x86-64 machine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "analysis/bin_powers.hpp"
#include "fastest_repetition.hpp"
#include "pin_cpu.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::bench {
namespace {

using analysis::BinOrder;
using analysis::PowerKernel;
using transform::FftKernel;

alignas(64) ComplexFloat g_source[TONEPROBE_FRAME_LENGTH];
alignas(64) ComplexFloat g_work[TONEPROBE_FRAME_LENGTH];

void fill_source() {
    for (std::size_t n = 0; n < TONEPROBE_FRAME_LENGTH; ++n) {
        g_source[n] = ComplexFloat{static_cast<float>(std::sin(0.37 * n)) * 30000.0f,
                                   static_cast<float>(std::cos(0.11 * n)) * 30000.0f};
    }
}

template <FftKernel kernel>
void BM_TransformKernel(benchmark::State& state) {
    if (!transform::fft_kernel_available(kernel)) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    fill_source();
    const auto log2Size = static_cast<std::uint32_t>(state.range(0));
    const std::size_t bytes = (std::size_t{1} << log2Size) * sizeof(ComplexFloat);
    for (auto _ : state) {
        std::memcpy(g_work, g_source, bytes);
        transform::run_fft(kernel, g_work, log2Size);
        benchmark::DoNotOptimize(g_work);
        benchmark::ClobberMemory();
    }
}

template <PowerKernel kernel, BinOrder order>
void BM_PowerKernel(benchmark::State& state) {
    if (!analysis::power_kernel_available(kernel)) {
        state.SkipWithError("kernel not available on this CPU");
        return;
    }
    fill_source();
    std::vector<std::uint32_t> power(TONEPROBE_REPORTED_BINS);
    for (auto _ : state) {
        benchmark::DoNotOptimize(analysis::compute_powers_with(kernel, g_source, order, power.data()));
        benchmark::ClobberMemory();
    }
}

TONEPROBE_BENCHMARK(BM_TransformKernel<FftKernel::recurrence>)->Arg(12);
TONEPROBE_BENCHMARK(BM_TransformKernel<FftKernel::scalar>)->Arg(12);
TONEPROBE_BENCHMARK(BM_TransformKernel<FftKernel::sse2>)->Arg(12);
TONEPROBE_BENCHMARK(BM_TransformKernel<FftKernel::avx2>)->Arg(12);
TONEPROBE_BENCHMARK(BM_PowerKernel<PowerKernel::scalar, BinOrder::natural>);
TONEPROBE_BENCHMARK(BM_PowerKernel<PowerKernel::sse2, BinOrder::natural>);
TONEPROBE_BENCHMARK(BM_PowerKernel<PowerKernel::avx2, BinOrder::natural>);
TONEPROBE_BENCHMARK(BM_PowerKernel<PowerKernel::sse2, BinOrder::bitReversed>);
TONEPROBE_BENCHMARK(BM_PowerKernel<PowerKernel::avx2, BinOrder::bitReversed>);

}  // namespace
}  // namespace toneprobe::bench

int main(int argc, char** argv) {
    if (!toneprobe::bench::pin_to_one_cpu()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
