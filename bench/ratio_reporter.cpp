/*
 * Passes results on to the normal console output while keeping the smallest time seen under each
 * benchmark name, then prints a table by transform size and a list of ratios. Google Benchmark
 * calls ReportRuns as results arrive and Finalize after the last, so the map is complete when
 * time_of reads it. Lookups are by text, so the names here must match the registered ones exactly.
 */
#include "ratio_reporter.hpp"

#include <algorithm>
#include <cstdio>

namespace toneprobe::bench {
namespace {

// A benchmark that did not run arrives as -1 from time_of, and its line is left out.
void print_ratio(const char* label, double numerator, double denominator) {
    if (numerator > 0 && denominator > 0) {
        std::printf("  %-44s %6.2f\n", label, numerator / denominator);
    }
}

// The name Google Benchmark gives `base` run with argument `log2Size`.
std::string with_size(const char* base, int log2Size) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/%d", base, log2Size);
    return name;
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
        // Single repetitions, or their "min" statistic when only the
        // aggregates are reported.
        const bool counts = run.run_type == Run::RT_Iteration || run.aggregate_name == kFastestStatistic;
        if (!counts || run.error_occurred) {
            continue;
        }
        // The adjusted time is per iteration in the run's own unit, and the multiplier is units
        // per second: 2.5 us / 1e6 * 1e9 = 2500 ns.
        const double nanoseconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        // run_name has no aggregate suffix, so repetitions and their "min" share one key. emplace
        // leaves an existing entry alone, hence the comparison below.
        const auto [entry, inserted] = fastest_.emplace(run.run_name.str(), nanoseconds);
        if (!inserted) {
            entry->second = std::min(entry->second, nanoseconds);
        }
    }
}

double RatioReporter::time_of(const std::string& name) const {
    const auto entry = fastest_.find(name);
    return entry == fastest_.end() ? -1.0 : entry->second;
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    std::printf("\nFastest repetition of each benchmark; in-place transforms less the copy of their input.\n");
    std::printf("%6s %12s %12s %12s %16s %9s %12s %16s\n", "points", "DIF_FFT ns", "FFTW ns", "KissFFT ns",
                "straightfwd ns", "vs FFTW", "vs KissFFT", "straightfwd/lib");
    for (int log2Size = 1; log2Size <= 12; ++log2Size) {
        const double copy = time_of(with_size("BM_CopyOnly", log2Size));
        const double library = time_of(with_size("BM_DIF_FFT", log2Size));
        // A row needs both times, so sizes filtered out of the run are skipped.
        if (copy < 0 || library < 0) {
            continue;
        }
        // With a copy of 100 ns, 1100 ns here and 900 ns for FFTW give 1000 / 800 = 1.25; below 1
        // the library is faster.
        const double ours = library - copy;
        const double fftw = time_of(with_size("BM_FftwComplex", log2Size)) - copy;
        // Taken whole, with no copy subtracted.
        const double kiss = time_of(with_size("BM_KissFft", log2Size));
        const double plain = time_of(with_size("BM_StraightforwardFFT", log2Size)) - copy;
        std::printf("%6d %12.1f %12.1f %12.1f %16.1f %9.2f %12.2f %16.2f\n", 1 << log2Size, ours, fftw, kiss, plain,
                    ours / fftw, ours / kiss, plain / ours);
    }
    std::printf("\nFrame pipelines (library time over the other; straightforward over the library):\n");
    print_ratio("ApplyFFT256 / FFTW real-input pipeline", time_of("BM_ApplyFFT256"), time_of("BM_FftwPipeline"));
    print_ratio("straightforward ApplyFFT256 / ApplyFFT256", time_of("BM_StraightforwardApplyFFT256"),
                time_of("BM_ApplyFFT256"));
    print_ratio("ApplyFFT / FFTW real-input pipeline", time_of("BM_ApplyFFT"), time_of("BM_FftwPipeline"));
    print_ratio("straightforward ApplyFFT / ApplyFFT", time_of("BM_StraightforwardApplyFFT"), time_of("BM_ApplyFFT"));
}

}  // namespace toneprobe::bench
