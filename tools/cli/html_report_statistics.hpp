// The statistics of the report's charts, from the values alone: an
// individuals and moving-range control chart, the process capability
// against a plan's limits, a histogram, and which points a chart of many
// thousand points draws.
//
// Control chart (individuals with moving range, n = 2):
//   MR_i = |x_i - x_{i-1}|,  MR̄ their mean,
//   centre line x̄,  UCL/LCL = x̄ ± 2.66·MR̄,  MR chart UCL = 3.267·MR̄.
// Capability against a lower and/or upper limit:
//   Cpk = min(USL - x̄, x̄ - LSL) / 3σ with σ = MR̄ / 1.128 (within),
//   Ppk the same with σ the sample standard deviation (n - 1; overall).
// A one-sided limit takes its side alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace toneprobe::cli {

inline constexpr double kIndividualsLimitFactor = 2.66;    // 3 / d2, d2 = 1.128 for ranges of two
inline constexpr double kMovingRangeLimitFactor = 3.267;   // D4 for ranges of two
inline constexpr double kMovingRangeToSigma = 1.128;       // d2 for ranges of two

// A figure's limits from the plan, either side or both.
struct FigureLimits {
    std::optional<double> lower;
    std::optional<double> upper;
};

struct IndividualsChart {
    std::size_t count = 0;
    double mean = 0;
    double sampleSigma = 0;      // n - 1; 0 for fewer than two values
    double meanMovingRange = 0;  // 0 for fewer than two values
    double withinSigma = 0;      // MR̄ / 1.128
    double upperControl = 0;     // x̄ + 2.66·MR̄
    double lowerControl = 0;     // x̄ - 2.66·MR̄
    double movingRangeUpper = 0; // 3.267·MR̄
    std::optional<double> cpk;   // none without a limit, or with σ = 0
    std::optional<double> ppk;
    std::size_t outOfControl = 0;  // values beyond UCL or LCL
    std::size_t outOfSpec = 0;     // values beyond the limits
};

// Throws std::invalid_argument for no values.
IndividualsChart individuals_chart(std::span<const double> values, FigureLimits limits);

// The capability index of a process with `mean` and `sigma` against
// `limits`; none without a limit or with sigma 0.
std::optional<double> capability_index(double mean, double sigma, FigureLimits limits);

struct Histogram {
    double low = 0;    // the first bin's left edge
    double width = 0;  // of every bin
    std::vector<std::uint64_t> counts;
};

// `bins` bins of equal width from `low` to `high` (high > low); a value
// outside goes into the nearest end bin, and `high` itself into the last.
Histogram histogram(std::span<const double> values, double low, double high, std::size_t bins);

// Which of `values` a chart of `buckets` columns draws: all of them when
// there are at most four a column; otherwise they are cut into `buckets` runs of consecutive
// values and each run keeps its first, smallest, largest and last value (in
// their order), so that every peak, every point beyond a limit at a run's
// extreme and the line's shape survive.  Ascending indices.
std::vector<std::size_t> thinned_indices(std::span<const double> values, std::size_t buckets);

}  // namespace toneprobe::cli
