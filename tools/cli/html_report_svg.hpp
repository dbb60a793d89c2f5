// The report's charts as inline SVG: plain markup, no script, no external
// resource; sized by a viewBox so that they fit a laptop's window and a
// printed page alike.  Every text they carry is numbers or escaped.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "html_report_data.hpp"
#include "html_report_statistics.hpp"

namespace toneprobe::cli {

// Drawn columns of a chart: more points than four a column are thinned
// (thinned_indices); the statistics are always of all of them.
inline constexpr std::size_t kChartColumns = 600;

// The values' histogram with the limits and the mean marked.
std::string histogram_svg(std::span<const double> values, FigureLimits limits, double mean, std::string_view unit);

// The individuals chart over the moving-range chart, with the centre line,
// the control limits and the plan's limits.
std::string control_chart_svg(std::span<const double> values, const IndividualsChart& chart, FigureLimits limits,
                              std::string_view unit);

// The yield of each day as a bar, oldest left; `days` holds one at least.
std::string daily_yield_svg(const std::vector<store::YieldRow>& days);

// Values of 0 or more over time (latency, glitch counts), time running left
// to right; `series` holds a point at least.
std::string time_series_svg(const TimeSeries& series, std::string_view unit);

// The drawn responses of `overlay` over its upper and lower curves, on a
// log-frequency axis: the passing ones blue, the others red.  Its mask has
// an upper or a lower curve.
std::string response_overlay_svg(const ResponseOverlay& overlay);

}  // namespace toneprobe::cli
