// What the HTML report shows, gathered from a store: the yields and units
// as the database adds them up, and, from one pass over the runs, a value
// per run for every figure the run's plan sets limits on, the latencies and
// the glitch counts.  Memory grows with the number of runs (one double per
// charted figure and run), never with their frames or records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html_report_statistics.hpp"
#include "limits.hpp"
#include "response_mask.hpp"
#include "run_reader.hpp"

namespace toneprobe::cli {

// A frame figure that a plan can set limits on, and how the limits follow
// from the plan's: one row each in kChartedFigures.
struct ChartedFigure {
    std::string_view key;    // in the frame's JSON record
    std::string_view title;  // "THD"
    std::string_view unit;   // "dB"
    FigureLimits (*limits)(const measure::Limits& limits);
};

// Their keys are checked against the layer's frame fields when built.
extern const std::span<const ChartedFigure> kChartedFigures;

// One figure of one channel of the runs of one plan: the runs' values in
// time order, each the mean of that run's frames that have the figure.
struct FigureSeries {
    std::string planName;
    std::string planSha256;
    unsigned channel = 0;
    const ChartedFigure* figure = nullptr;
    FigureLimits limits;
    std::vector<double> values;
};

// A value at a time: seconds since 1970-01-01 UTC.
struct TimedValue {
    double seconds = 0;
    double value = 0;
};

// Runs' values in time order, and the times of the first and the last.
struct TimeSeries {
    std::vector<TimedValue> points;
    std::string firstAt;
    std::string lastAt;

    void add(const std::string& at, double seconds, double value);
};

// A stored response as drawn over its mask: response_db with the offset
// its floating mask was fitted with, so that it meets the curves as it was
// judged against them.
struct DrawnResponse {
    bool passed = false;
    std::vector<std::pair<double, double>> points;  // (Hz, dB), by frequency
};

// The stored responses of one plan whose [response] table sets a mask.
struct ResponseOverlay {
    std::string planName;
    std::string planSha256;
    measure::ResponseMask mask;
    std::uint64_t runs = 0;             // its response runs among the chosen ones
    std::vector<DrawnResponse> drawn;   // the newest of them, kDrawnResponses at most, oldest first
};

// The most responses drawn over one mask.
inline constexpr std::uint64_t kDrawnResponses = 200;

struct ReportData {
    std::string storeName;
    store::RunFilter filter;
    store::Yields yields;
    store::Units units;
    std::vector<FigureSeries> figures;       // by plan (most runs first), channel, then kChartedFigures' order
    std::vector<std::string> planProblems;   // plans whose stored text could not be read, and why
    TimeSeries latencies;                    // ms, of the runs that measured one
    TimeSeries glitchCounts;                 // of the runs that looked for glitches
    std::vector<ResponseOverlay> responses;  // by plan (most runs first), plans with an upper or lower curve
};

// The most units the report lists.
inline constexpr std::uint64_t kListedUnits = 500;

// Throws store::StoreError.
ReportData gather_report_data(store::RunReader& reader, const std::string& storeName,
                              const store::RunFilter& filter);

// Seconds since 1970-01-01 UTC of a time in the store's form
// (2026-12-25T14:25:27.123Z); none for anything else.
std::optional<double> utc_seconds(std::string_view text);

}  // namespace toneprobe::cli
