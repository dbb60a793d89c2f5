// The statistic every benchmark adds to its aggregates: its fastest
// repetition, the figure the ratios are computed from.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

// Registers a benchmark, as BENCHMARK does, with its fastest repetition
// among its statistics.
#define TONEPROBE_BENCHMARK(...) \
    BENCHMARK(__VA_ARGS__)->ComputeStatistics(::toneprobe::bench::kFastestStatistic, ::toneprobe::bench::fastest_repetition)

namespace toneprobe::bench {

inline constexpr const char* kFastestStatistic = "min";

inline double fastest_repetition(const std::vector<double>& times) {
    double fastest = times.empty() ? 0.0 : times.front();
    for (const double time : times) {
        fastest = time < fastest ? time : fastest;
    }
    return fastest;
}

}  // namespace toneprobe::bench
