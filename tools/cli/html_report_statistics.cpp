/*
 * Works out the numbers behind the charts from plain spans of values, keeping no state between
 * calls. individuals_chart finds the mean in one pass and the spread and moving ranges in a
 * second, then hands each of its two sigmas to capability_index. Its last pass counts the values
 * beyond the limits, which needs the finished mean and range. histogram and thinned_indices stand
 * apart from it and prepare values for drawing.
 */
#include "html_report_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace toneprobe::cli {

std::optional<double> capability_index(double mean, double sigma, FigureLimits limits) {
    // Written as a negated comparison so that a NaN sigma gives no index either.
    if (!(sigma > 0) || (!limits.lower && !limits.upper)) {
        return std::nullopt;
    }
    double distance = INFINITY;
    if (limits.upper) {
        distance = std::min(distance, *limits.upper - mean);
    }
    if (limits.lower) {
        distance = std::min(distance, mean - *limits.lower);
    }
    // The nearer limit decides, and a mean beyond a limit gives a negative index. With mean 1.0,
    // sigma 0.1 and limits 0.4 to 1.3 the distances are 0.6 and 0.3, so the index is 0.3 / 0.3 =
    // 1.
    return distance / (3.0 * sigma);
}

IndividualsChart individuals_chart(std::span<const double> values, FigureLimits limits) {
    if (values.empty()) {
        throw std::invalid_argument("individuals_chart: no values");
    }
    IndividualsChart chart;
    chart.count = values.size();
    double sum = 0;
    for (const double value : values) {
        sum += value;
    }
    chart.mean = sum / static_cast<double>(values.size());
    // A single value has no range and would divide by n - 1 = 0. Its sigmas stay 0, so both
    // control limits fall on the mean and neither index is given.
    if (values.size() > 1) {
        double squares = 0;
        double ranges = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double deviation = values[i] - chart.mean;
            squares += deviation * deviation;
            if (i > 0) {
                ranges += std::fabs(values[i] - values[i - 1]);
            }
        }
        chart.sampleSigma = std::sqrt(squares / static_cast<double>(values.size() - 1));
        chart.meanMovingRange = ranges / static_cast<double>(values.size() - 1);
    }
    chart.withinSigma = chart.meanMovingRange / kMovingRangeToSigma;
    chart.upperControl = chart.mean + kIndividualsLimitFactor * chart.meanMovingRange;
    chart.lowerControl = chart.mean - kIndividualsLimitFactor * chart.meanMovingRange;
    chart.movingRangeUpper = kMovingRangeLimitFactor * chart.meanMovingRange;
    chart.cpk = capability_index(chart.mean, chart.withinSigma, limits);
    chart.ppk = capability_index(chart.mean, chart.sampleSigma, limits);
    for (const double value : values) {
        chart.outOfControl += value > chart.upperControl || value < chart.lowerControl ? 1 : 0;
        chart.outOfSpec += (limits.upper && value > *limits.upper) || (limits.lower && value < *limits.lower) ? 1 : 0;
    }
    return chart;
}

Histogram histogram(std::span<const double> values, double low, double high, std::size_t bins) {
    Histogram result{low, (high - low) / static_cast<double>(bins), std::vector<std::uint64_t>(bins, 0)};
    for (const double value : values) {
        const double position = std::floor((value - low) / result.width);
        const double last = static_cast<double>(bins - 1);
        // Clamped while still a double, because casting a negative or too large double to an
        // integer is undefined. With five bins over 0 to 10, the value 10 gives position 5 and
        // lands in bin 4.
        result.counts[static_cast<std::size_t>(std::clamp(position, 0.0, last))] += 1;
    }
    return result;
}

std::vector<std::size_t> thinned_indices(std::span<const double> values, std::size_t buckets) {
    std::vector<std::size_t> kept;
    if (values.size() <= 4 * buckets) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            kept.push_back(i);
        }
        return kept;
    }
    // Past the check above each run has at least four values, so the smallest and largest exist
    // and end - 1 is not before first.
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
        const std::size_t first = bucket * values.size() / buckets;
        const std::size_t end = (bucket + 1) * values.size() / buckets;
        const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first);
        const auto stop = values.begin() + static_cast<std::ptrdiff_t>(end);
        const auto [smallest, largest] = std::minmax_element(begin, stop);
        std::size_t picks[] = {first, static_cast<std::size_t>(smallest - values.begin()),
                               static_cast<std::size_t>(largest - values.begin()), end - 1};
        std::sort(std::begin(picks), std::end(picks));
        for (const std::size_t pick : picks) {
            // One value can fill several roles. A run of indices 0 to 4 with its smallest at 0 and
            // largest at 3 gives 0, 0, 3, 4 and keeps 0, 3, 4.
            if (kept.empty() || kept.back() != pick) {
                kept.push_back(pick);
            }
        }
    }
    return kept;
}

}  // namespace toneprobe::cli
