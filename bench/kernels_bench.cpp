// Speed of each kernel table this CPU runs, called directly (the public
// entries always take the fastest): so the SSE2 table, which CPUs without
// AVX2 run, is measured on any x86-64 machine.  Also the reference
// recurrence, for comparison, and ApplyFFT256's frame pipeline and peak
// search with each table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/frame_pipeline.hpp"
#include "fastest_repetition.hpp"
#include "kernel_table.hpp"
#include "pin_cpu.hpp"
#include "transform/fft_kernels.hpp"

namespace toneprobe::bench {
namespace {

constexpr std::uint32_t kStages = TONEPROBE_FRAME_STAGES;

alignas(64) ComplexFloat g_source[TONEPROBE_FRAME_LENGTH];
alignas(64) ComplexFloat g_work[TONEPROBE_FRAME_LENGTH];
std::int16_t g_frame[TONEPROBE_FRAME_LENGTH];

void fill_source() {
    for (std::size_t n = 0; n < TONEPROBE_FRAME_LENGTH; ++n) {
        g_source[n] = ComplexFloat{static_cast<float>(std::sin(0.37 * n)) * 30000.0f,
                                   static_cast<float>(std::cos(0.11 * n)) * 30000.0f};
        g_frame[n] = static_cast<std::int16_t>(std::lround(std::sin(0.37 * n) * 20000.0 + 500.0));
    }
}

// The copy that restores the input is part of every transform's time.
void BM_Recurrence(benchmark::State& state) {
    for (auto _ : state) {
        std::memcpy(g_work, g_source, sizeof g_work);
        transform::fft_recurrence(g_work, kStages);
        benchmark::DoNotOptimize(g_work);
        benchmark::ClobberMemory();
    }
}

void BM_Transform(benchmark::State& state, const KernelSet* kernels) {
    for (auto _ : state) {
        std::memcpy(g_work, g_source, sizeof g_work);
        transform_in_natural_order(*kernels, g_work, kStages);
        benchmark::DoNotOptimize(g_work);
        benchmark::ClobberMemory();
    }
}

void BM_Powers(benchmark::State& state, const KernelSet* kernels, BinOrder order) {
    std::vector<std::uint32_t> power(TONEPROBE_REPORTED_BINS);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernels->powers(g_source, order, power.data()));
        benchmark::ClobberMemory();
    }
}

// What ApplyFFT256 runs with the table: the pipeline for the powers only,
// then the peak search.
void BM_ApplyFFT256Pipeline(benchmark::State& state, const KernelSet* kernels) {
    std::vector<std::uint32_t> power(TONEPROBE_REPORTED_BINS);
    for (auto _ : state) {
        const std::uint32_t highest =
            analysis::run_frame_pipeline(*kernels, g_frame, g_work, analysis::SpectrumUse::powersOnly, power.data());
        benchmark::DoNotOptimize(analysis::find_peak(power.data(), power[0], highest));
        benchmark::ClobberMemory();
    }
}

void register_benchmarks() {
    const auto add = [](benchmark::internal::Benchmark* benchmark) {
        benchmark->ComputeStatistics(kFastestStatistic, fastest_repetition);
    };
    add(benchmark::RegisterBenchmark("BM_Transform/recurrence", BM_Recurrence));
    for (const KernelSet* kernels : runnable_kernel_sets()) {
        const std::string name = kernels->name;
        add(benchmark::RegisterBenchmark(("BM_Transform/" + name).c_str(), BM_Transform, kernels));
        add(benchmark::RegisterBenchmark(("BM_Powers/" + name + "/natural").c_str(), BM_Powers, kernels,
                                         BinOrder::natural));
        add(benchmark::RegisterBenchmark(("BM_Powers/" + name + "/bit_reversed").c_str(), BM_Powers, kernels,
                                         BinOrder::bitReversed));
        add(benchmark::RegisterBenchmark(("BM_ApplyFFT256Pipeline/" + name).c_str(), BM_ApplyFFT256Pipeline,
                                         kernels));
    }
}

}  // namespace
}  // namespace toneprobe::bench

int main(int argc, char** argv) {
    if (!toneprobe::bench::pin_to_one_cpu()) {
        return 1;
    }
    toneprobe::bench::fill_source();
    toneprobe::bench::register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
