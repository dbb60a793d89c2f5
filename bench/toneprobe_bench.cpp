// Speed of the library's entries against the straightforward code, FFTW and
// KissFFT, followed by the ratios between them.
//
// Every transform benchmark restores its input before each run (the copy is
// timed as BM_CopyOnly so it can be taken off), so each run transforms the
// same data.  Before timing, the straightforward code is checked to give the
// library's results bit for bit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include <kiss_fft.h>

#include "fastest_repetition.hpp"
#include "fftw_pipeline.hpp"
#include "pin_cpu.hpp"
#include "ratio_reporter.hpp"
#include "straightforward.hpp"
#include "toneprobe.h"

namespace toneprobe::bench {
namespace {

constexpr std::size_t kFrame = TONEPROBE_FRAME_LENGTH;

// The values depend on n alone, so every benchmark of one size, and the check before timing, works
// on identical input.
std::vector<ComplexFloat> signal(std::size_t size) {
    std::vector<ComplexFloat> data(size);
    for (std::size_t n = 0; n < size; ++n) {
        data[n] = ComplexFloat{static_cast<float>(std::sin(0.37 * n)), static_cast<float>(std::cos(0.11 * n))};
    }
    return data;
}

// A 64-byte-aligned work array that does not alias the source's addresses
// modulo 4 KiB (which would slow the copies down).
class WorkArray {
public:
    // The 24 spare elements are 192 bytes; data() moves the start forward by at most 127, so the
    // requested size still fits behind it.
    explicit WorkArray(std::size_t size) : storage_(size + 24) {}
    ComplexFloat* data() {
        auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        // Rounds up to a multiple of 64 and then skips one more line: 4112 becomes 4160, then
        // 4224. The pointer leads into storage_, so the WorkArray must outlive its use.
        address = (address + 63) / 64 * 64 + 64;
        return reinterpret_cast<ComplexFloat*>(address);
    }

private:
    std::vector<ComplexFloat> storage_;
};

// A 1000 Hz tone at 48000 Hz falls at bin 85.33, between two bins, so the strongest bin is 85 and
// the reported fundamental is 996 Hz.
std::vector<std::int16_t> tone_frame() {
    std::vector<std::int16_t> frame(kFrame);
    for (std::size_t n = 0; n < kFrame; ++n) {
        frame[n] = static_cast<std::int16_t>(std::lround(10000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / 48000.0)));
    }
    return frame;
}

void BM_CopyOnly(benchmark::State& state) {
    const auto source = signal(std::size_t{1} << state.range(0));
    WorkArray work(source.size());
    ComplexFloat* data = work.data();
    for (auto _ : state) {
        std::memcpy(data, source.data(), source.size() * sizeof(ComplexFloat));
        // These two calls make the compiler treat the copied data as used; without them it could
        // drop the copy and time an empty loop.
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
}

// A transform of 2^range(0) points: the library's or the straightforward one.
template <void (*transform)(ComplexFloat*, std::uint32_t)>
void BM_Transform(benchmark::State& state) {
    const auto log2Size = static_cast<std::uint32_t>(state.range(0));
    const auto source = signal(std::size_t{1} << log2Size);
    WorkArray work(source.size());
    ComplexFloat* data = work.data();
    for (auto _ : state) {
        // The transform is in place and unscaled, so without this copy each run would take the
        // previous output, and two runs would multiply the values by the size until they
        // overflowed.
        std::memcpy(data, source.data(), source.size() * sizeof(ComplexFloat));
        transform(data, log2Size);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
}

// DIF_FFT has C linkage, which the standard makes part of a function's type; this wrapper has the
// C++ type that the template parameter of BM_Transform asks for.
void library_fft(ComplexFloat* data, std::uint32_t log2Size) { DIF_FFT(data, log2Size); }

void BM_FftwComplex(benchmark::State& state) {
    const auto log2Size = static_cast<std::uint32_t>(state.range(0));
    const auto source = signal(std::size_t{1} << log2Size);
    // Constructed before the loop, so its set-up is not timed. The loop copies into the object's
    // own buffer, so no WorkArray is needed.
    FftwComplex fftw(log2Size);
    for (auto _ : state) {
        std::memcpy(fftw.data(), source.data(), source.size() * sizeof(ComplexFloat));
        fftw.run();
        benchmark::DoNotOptimize(fftw.data());
        benchmark::ClobberMemory();
    }
}

// KissFFT's complex transform (out of place, so there is nothing to restore).
void BM_KissFft(benchmark::State& state) {
    const auto size = std::size_t{1} << state.range(0);
    const auto source = signal(size);
    std::vector<kiss_fft_cpx> input(size);
    std::vector<kiss_fft_cpx> output(size);
    for (std::size_t n = 0; n < size; ++n) {
        input[n] = kiss_fft_cpx{source[n].re, source[n].im};
    }
    // The 0 selects the forward direction, as in the other transforms. With null memory arguments
    // KissFFT allocates the plan itself, which is why it is freed after the loop.
    kiss_fft_cfg plan = kiss_fft_alloc(static_cast<int>(size), 0, nullptr, nullptr);
    for (auto _ : state) {
        kiss_fft(plan, input.data(), output.data());
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    kiss_fft_free(plan);
}

// The frame is only read, so nothing is restored between runs. ApplyFFT256 works in one shared
// buffer, so this benchmark must stay single-threaded.
void BM_ApplyFFT256(benchmark::State& state) {
    const auto frame = tone_frame();
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    for (auto _ : state) {
        ApplyFFT256(48000, frame.data(), 0, &freqs, &powers);
        benchmark::DoNotOptimize(powers);
    }
}

// Uses the same frame and rate as BM_ApplyFFT256, so the two times compare equal work. The
// function has a static buffer too and must not run on several threads.
void BM_StraightforwardApplyFFT256(benchmark::State& state) {
    const auto frame = tone_frame();
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    for (auto _ : state) {
        straightforward_apply_fft256(48000, frame.data(), &freqs, &powers);
        benchmark::DoNotOptimize(powers);
    }
}

void BM_FftwPipeline(benchmark::State& state) {
    const auto frame = tone_frame();
    // The pipeline is built once outside the loop, so only analyse is timed.
    FftwPipeline pipeline;
    HarmonicFreqs freqs{};
    HarmonicPowers powers{};
    for (auto _ : state) {
        pipeline.analyse(48000, frame.data(), &freqs, &powers);
        benchmark::DoNotOptimize(powers);
    }
}

void BM_ApplyFFT(benchmark::State& state) {
    const auto frame = tone_frame();
    // The output arrays are allocated before timing and overwritten by each run: all 4096 bins of
    // the spectrum, but powers for the lower 2048 only.
    std::vector<ComplexFloat> spectrum(kFrame);
    std::vector<std::uint32_t> power(TONEPROBE_REPORTED_BINS);
    PeakBins peak{};
    for (auto _ : state) {
        ApplyFFT(48000, frame.data(), 0, spectrum.data(), &peak, power.data());
        benchmark::DoNotOptimize(peak);
    }
}

void BM_StraightforwardApplyFFT(benchmark::State& state) {
    const auto frame = tone_frame();
    std::vector<ComplexFloat> spectrum(kFrame);
    std::vector<std::uint32_t> power(TONEPROBE_REPORTED_BINS);
    PeakBins peak{};
    for (auto _ : state) {
        straightforward_apply_fft(frame.data(), spectrum.data(), &peak, power.data());
        benchmark::DoNotOptimize(peak);
    }
}

// The argument is the base-2 logarithm of the size, so 1 to 12 means 2 to 4096 points. The
// transform benchmarks share this range so that each size has a counterpart to compare with.
TONEPROBE_BENCHMARK(BM_CopyOnly)->DenseRange(1, 12);
TONEPROBE_BENCHMARK(BM_Transform<library_fft>)->Name("BM_DIF_FFT")->DenseRange(1, 12);
TONEPROBE_BENCHMARK(BM_Transform<straightforward_fft>)->Name("BM_StraightforwardFFT")->DenseRange(1, 12);
TONEPROBE_BENCHMARK(BM_FftwComplex)->DenseRange(1, 12);
TONEPROBE_BENCHMARK(BM_KissFft)->DenseRange(1, 12);
TONEPROBE_BENCHMARK(BM_ApplyFFT256);
TONEPROBE_BENCHMARK(BM_StraightforwardApplyFFT256);
TONEPROBE_BENCHMARK(BM_FftwPipeline);
TONEPROBE_BENCHMARK(BM_ApplyFFT);
TONEPROBE_BENCHMARK(BM_StraightforwardApplyFFT);

// The baseline must compute what the library computes, or its timings mean
// nothing.
bool baseline_matches_library() {
    // Starts at 0 to cover the single-element case as well, which no benchmark times.
    for (std::uint32_t log2Size = 0; log2Size <= 12; ++log2Size) {
        auto expected = signal(std::size_t{1} << log2Size);
        auto actual = expected;
        DIF_FFT(expected.data(), log2Size);
        straightforward_fft(actual.data(), log2Size);
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different here.
        if (std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(ComplexFloat)) != 0) {
            std::fprintf(stderr, "straightforward transform differs from DIF_FFT at 2^%u points\n", log2Size);
            return false;
        }
    }
    const auto frame = tone_frame();
    HarmonicFreqs freqsA{}, freqsB{};
    HarmonicPowers powersA{}, powersB{};
    ApplyFFT256(48000, frame.data(), 0, &freqsA, &powersA);
    straightforward_apply_fft256(48000, frame.data(), &freqsB, &powersB);
    std::vector<ComplexFloat> spectrumA(kFrame), spectrumB(kFrame);
    std::vector<std::uint32_t> powerA(TONEPROBE_REPORTED_BINS), powerB(TONEPROBE_REPORTED_BINS);
    PeakBins peakA{}, peakB{};
    ApplyFFT(48000, frame.data(), 0, spectrumA.data(), &peakA, powerA.data());
    straightforward_apply_fft(frame.data(), spectrumB.data(), &peakB, powerB.data());
    // The records hold only 32-bit fields without padding, so memcmp sees nothing but results.
    // secondBin is left out, being twice fundamentalBin in the baseline.
    if (std::memcmp(&freqsA, &freqsB, sizeof freqsA) != 0 || std::memcmp(&powersA, &powersB, sizeof powersA) != 0 ||
        std::memcmp(spectrumA.data(), spectrumB.data(), kFrame * sizeof(ComplexFloat)) != 0 || powerA != powerB ||
        peakA.fundamentalBin != peakB.fundamentalBin) {
        std::fprintf(stderr, "straightforward analysis differs from the library's\n");
        return false;
    }
    return true;
}

}  // namespace
}  // namespace toneprobe::bench

int main(int argc, char** argv) {
    // Runs before the command line is read, so a mismatch ends the program with 1 whatever flags
    // were given. The check comes first; when it fails, pinning is not attempted.
    if (!toneprobe::bench::baseline_matches_library() || !toneprobe::bench::pin_to_one_cpu()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever remains is a mistyped or
    // unsupported one.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    toneprobe::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
