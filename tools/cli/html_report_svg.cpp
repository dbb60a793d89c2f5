/*
 * Turns values and their statistics into strings that each hold one complete svg element. A chart
 * first gets its vertical scale from value_axis, then appends the opening tag, lines, curves and
 * labels in painting order, since later SVG elements cover earlier ones, and closes the element
 * itself. Line charts pass thinned indices to trace, which reads the full values through them, so
 * positions stay those of the original data. The Axis is what ties the pieces together: whatever
 * shares a plot has to be drawn through the same one, or lines and points no longer agree. No
 * state outlives a call.
 */
#include "html_report_svg.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "markup_text.hpp"

namespace toneprobe::cli {
namespace {

constexpr double kWidth = 640;
constexpr double kLeft = 64;    // room for the values on the left
constexpr double kRight = 120;  // and for the lines' names on the right
constexpr const char* kDataColour = "#1f5fa8";
constexpr const char* kControlColour = "#c0392b";
constexpr const char* kLimitColour = "#d35400";

// A linear map from values to drawing units.
struct Axis {
    double from = 0;
    double to = 1;
    double start = 0;  // drawing units of `from`
    double end = 1;    // and of `to`
    // Works in either direction, so a vertical axis simply has its start below its end, as SVG
    // counts y downwards. `from` and `to` must differ, or this divides by zero.
    double operator()(double value) const { return start + (value - from) / (to - from) * (end - start); }
};

// The range of `values` and `marks`, widened by a twentieth each side (a
// unit when they are all one number).
Axis value_axis(std::span<const double> values, std::initializer_list<std::optional<double>> marks, double top,
                double bottom) {
    double low = INFINITY;
    double high = -INFINITY;
    for (const double value : values) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    for (const std::optional<double>& mark : marks) {
        // An infinite mark would stretch the scale until nothing else could be seen, so it is left
        // out, as is a limit that is not set.
        if (mark && std::isfinite(*mark)) {
            low = std::min(low, *mark);
            high = std::max(high, *mark);
        }
    }
    // Keeps the axis from having no length. Values that are all 5 give 4.5 to 5.5, and with the
    // margin 4.45 to 5.55.
    if (!(high > low)) {
        low -= 0.5;
        high += 0.5;
    }
    const double margin = (high - low) / 20.0;
    // `bottom` goes in as the start and `top` as the end, which makes larger values lie higher on
    // the page.
    return {low - margin, high + margin, bottom, top};
}

// A number as a chart shows it: four significant digits.
std::string label(double value) { return fmt::format("{:.4g}", value); }

// Leaves the svg element open: the caller appends its content and then the closing tag. The shaded
// background covers just the plot, between the left and right margins.
std::string open_svg(double width, double height, std::string_view title) {
    return fmt::format(
        "<svg viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" role=\"img\" "
        "class=\"chart\"><title>{2}</title><rect x=\"{3}\" y=\"0\" width=\"{4}\" height=\"{1}\" fill=\"#fbfbfb\"/>",
        width, height, escape_markup(title), kLeft, width - kLeft - kRight);
}

// A horizontal line across the plot, named on the right.
struct Level {
    double value = 0;
    std::string_view name;
    const char* colour = "#333";
    bool dashed = false;
};

// The lines at their values; their names moved apart where lines lie
// closer than a line of text.
std::string level_lines(const Axis& y, std::vector<Level> levels) {
    constexpr double kTextHeight = 11;
    // Sorted by drawn position, top to bottom, because each name below is placed relative to the
    // one before it. `levels` is a copy, so the caller's order is untouched.
    std::sort(levels.begin(), levels.end(), [&](const Level& a, const Level& b) { return y(a.value) < y(b.value); });
    std::string svg;
    double lastText = -INFINITY;
    for (const Level& level : levels) {
        const double at = y(level.value);
        // Only the name moves, and only downwards; the line stays at its true value. Lines at 50
        // and 53 get their names at 54 and 65, since 57 would be too close to 54.
        const double text = std::max(at + 4, lastText + kTextHeight);
        lastText = text;
        svg += fmt::format(
            "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\" stroke-width=\"1\"{4}/>"
            "<text x=\"{5}\" y=\"{6:.1f}\" fill=\"{3}\" class=\"mark\">{7} {8}</text>",
            kLeft, kWidth - kRight, at, level.colour, level.dashed ? " stroke-dasharray=\"5 3\"" : "",
            kWidth - kRight + 4, text, escape_markup(level.name), label(level.value));
    }
    return svg;
}

// The values at the indices `drawn` as a line from left to right, their
// x from `x_of`; points beyond `low`..`high` marked.
template <typename XOf>
std::string trace(std::span<const double> values, const std::vector<std::size_t>& drawn, XOf x_of, const Axis& y,
                  double low, double high) {
    std::string points;
    std::string marks;
    const double radius = drawn.size() > kChartColumns ? 1.5 : 2.5;  // smaller where they crowd
    for (const std::size_t i : drawn) {
        const double px = x_of(i);
        const double py = y(values[i]);
        points += fmt::format("{:.1f},{:.1f} ", px, py);
        // Strictly beyond, the same test as the outOfControl count, so a point exactly on a limit
        // is not marked. A caller without a limit on one side passes an infinity there.
        if (values[i] > high || values[i] < low) {
            marks += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{}\" fill=\"{}\"/>", px, py, radius,
                                 kControlColour);
        }
    }
    return fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"1\"/>{}", points,
                       kDataColour, marks);
}

std::string y_labels(const Axis& y, std::string_view unit) {
    return fmt::format(
        "<text x=\"{0}\" y=\"{1:.1f}\" class=\"tick\" text-anchor=\"end\">{2}</text>"
        "<text x=\"{0}\" y=\"{3:.1f}\" class=\"tick\" text-anchor=\"end\">{4}</text>"
        "<text x=\"4\" y=\"{5:.1f}\" class=\"tick\">{6}</text>",
        kLeft - 4, y(y.to) + 10, label(y.to), y(y.from), label(y.from), (y.start + y.end) / 2, escape_markup(unit));
}

}  // namespace

std::string histogram_svg(std::span<const double> values, FigureLimits limits, double mean, std::string_view unit) {
    constexpr double kHeight = 170;
    constexpr double kBottom = 150;
    constexpr double kHistogramWidth = 420;
    constexpr double kHistogramRight = 16;
    // Only `from` and `to` of this axis are used, hence the placeholder positions 0 and 1. The
    // limits are included so that their lines fall inside the plot; the mean needs no mark, as it
    // lies among the values.
    const Axis range = value_axis(values, {limits.lower, limits.upper}, 0, 1);
    // The square root of the count, held between 5 and 40: 10 values give 5 bins, 100 give 10 and
    // 10000 give 40.
    const auto bins = static_cast<std::size_t>(
        std::clamp(std::ceil(std::sqrt(static_cast<double>(values.size()))), 5.0, 40.0));
    const Histogram counts = histogram(values, range.from, range.to, bins);
    const std::uint64_t most = *std::max_element(counts.counts.begin(), counts.counts.end());
    const Axis x{range.from, range.to, kLeft, kHistogramWidth - kHistogramRight};
    // At least 1, so that the axis keeps a length even when every bin is empty.
    const Axis y{0, static_cast<double>(std::max<std::uint64_t>(most, 1)), kBottom, 12};
    std::string svg = fmt::format(
        "<svg viewBox=\"0 0 {0} {1}\" width=\"{0}\" height=\"{1}\" role=\"img\" class=\"chart\"><title>Histogram of "
        "{2} values</title><rect x=\"{3}\" y=\"12\" width=\"{4}\" height=\"{5}\" fill=\"#fbfbfb\"/>",
        kHistogramWidth, kHeight, values.size(), kLeft, kHistogramWidth - kLeft - kHistogramRight, kBottom - 12);
    for (std::size_t bin = 0; bin < bins; ++bin) {
        const double left = x(counts.low + counts.width * static_cast<double>(bin));
        const double right = x(counts.low + counts.width * static_cast<double>(bin + 1));
        const double top = y(static_cast<double>(counts.counts[bin]));
        // One unit narrower than its bin, which leaves a gap between neighbouring bars.
        svg += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" fill=\"{}\"/>", left,
                           top, std::max(right - left - 1, 0.5), kBottom - top, kDataColour);
    }
    const auto vertical = [&](double value, std::string_view name, const char* colour, bool dashed) {
        return fmt::format(
            "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"12\" y2=\"{1}\" stroke=\"{2}\"{3}/>"
            "<text x=\"{0:.1f}\" y=\"10\" fill=\"{2}\" class=\"mark\" text-anchor=\"middle\">{4}</text>",
            x(value), kBottom, colour, dashed ? " stroke-dasharray=\"5 3\"" : "", escape_markup(name));
    };
    if (limits.lower) {
        svg += vertical(*limits.lower, "LSL", kLimitColour, false);
    }
    if (limits.upper) {
        svg += vertical(*limits.upper, "USL", kLimitColour, false);
    }
    svg += vertical(mean, "mean", "#333", true);
    svg += fmt::format(
        "<text x=\"{0}\" y=\"{1}\" class=\"tick\">{2}</text><text x=\"{3}\" y=\"{1}\" class=\"tick\" "
        "text-anchor=\"end\">{4} {5}</text><text x=\"{6}\" y=\"20\" class=\"tick\" text-anchor=\"end\">{7}</text>",
        kLeft, kBottom + 14, label(range.from), kHistogramWidth - kHistogramRight, label(range.to), escape_markup(unit),
        kLeft - 4, most);
    return svg + "</svg>";
}

std::string control_chart_svg(std::span<const double> values, const IndividualsChart& chart, FigureLimits limits,
                              std::string_view unit) {
    constexpr double kHeight = 300;
    // The control limits and the plan's limits take part in the scale, so a limit far from the
    // data squeezes the trace rather than vanishing from the chart.
    const Axis y = value_axis(values, {chart.upperControl, chart.lowerControl, limits.lower, limits.upper}, 8, 180);
    const double count = static_cast<double>(values.size());
    // A single value is put in the middle, since count - 1 would be 0. Otherwise the first value
    // lies on the left edge and the last on the right: of five values, index 2 is at 64 + 2/4 *
    // 456 = 292.
    const auto x_of = [&](std::size_t i) {
        return values.size() < 2 ? (kLeft + kWidth - kRight) / 2
                                 : kLeft + static_cast<double>(i) / (count - 1) * (kWidth - kLeft - kRight);
    };
    std::string svg = open_svg(kWidth, kHeight, fmt::format("Individuals and moving range of {} values", values.size()));
    std::vector<Level> levels{{chart.upperControl, "UCL", kControlColour, true},
                              {chart.lowerControl, "LCL", kControlColour, true},
                              {chart.mean, "x\u0304", "#333", false}};
    if (limits.upper) {
        levels.push_back({*limits.upper, "USL", kLimitColour, false});
    }
    if (limits.lower) {
        levels.push_back({*limits.lower, "LSL", kLimitColour, false});
    }
    // Drawn before the trace, so that the data lies on top of the lines.
    svg += level_lines(y, levels);
    svg += trace(values, thinned_indices(values, kChartColumns), x_of, y, chart.lowerControl, chart.upperControl);
    svg += y_labels(y, unit);

    // The moving ranges below: MR_i between values i - 1 and i, drawn at i.
    std::vector<double> ranges(values.size(), 0.0);
    for (std::size_t i = 1; i < values.size(); ++i) {
        ranges[i] = std::fabs(values[i] - values[i - 1]);
    }
    // Drops the unused entry 0, so moving[j] is the range between values j and j + 1. The offset
    // is 0 for no values because subspan must not start beyond the end.
    const std::span<const double> moving = std::span<const double>(ranges).subspan(values.empty() ? 0 : 1);
    // Zero is passed as a mark so that the scale reaches down to it, but value_axis still adds its
    // margin below; the next line takes that off. With all ranges 0 the axis runs from 0 to 0.55.
    Axis mr = value_axis(moving, {0.0, chart.movingRangeUpper}, 200, 282);
    mr.from = 0;  // a range is never below it
    svg += fmt::format("<rect x=\"{}\" y=\"196\" width=\"{}\" height=\"90\" fill=\"#f4f4f4\"/>", kLeft,
                       kWidth - kLeft - kRight);
    svg += level_lines(mr, {{chart.movingRangeUpper, "UCL", kControlColour, true},
                            {chart.meanMovingRange, "MR\u0304", "#333", false}});
    // Undoes the shift made by dropping entry 0, so that each range stands directly under the
    // later of its two values in the upper chart.
    const auto mr_x = [&](std::size_t i) { return x_of(i + 1); };
    // The moving-range chart has an upper control limit only, so minus infinity switches off the
    // lower test.
    svg += trace(moving, thinned_indices(moving, kChartColumns), mr_x, mr, -INFINITY, chart.movingRangeUpper);
    svg += y_labels(mr, "MR");
    svg += fmt::format("<text x=\"{}\" y=\"297\" class=\"tick\">run 1</text><text x=\"{}\" y=\"297\" class=\"tick\" "
                       "text-anchor=\"end\">run {}</text>",
                       kLeft, kWidth - kRight, values.size());
    return svg + "</svg>";
}

std::string daily_yield_svg(const std::vector<store::YieldRow>& days) {
    constexpr double kHeight = 170;
    std::vector<double> yields;
    for (const store::YieldRow& day : days) {
        // A day without runs counts as 0 percent, which also avoids dividing by zero.
        yields.push_back(day.runs == 0 ? 0.0 : 100.0 * static_cast<double>(day.passed) / static_cast<double>(day.runs));
    }
    // The axis does not start at 0 as a rule: yields from 96 to 100 give 95.8 to 100.2, cut to 100
    // below. Small differences stay visible, but bar heights can't be compared as proportions.
    Axis y = value_axis(yields, {100.0}, 8, 150);
    y.from = std::max(y.from, 0.0);  // a yield is a percentage
    y.to = 100;
    const double slot = (kWidth - kLeft - kRight) / static_cast<double>(days.size());
    std::string svg = open_svg(kWidth, kHeight, fmt::format("Yield of {} days", days.size()));
    for (std::size_t i = 0; i < days.size(); ++i) {
        const double top = y(yields[i]);
        // The gap is one unit while slots are wide, and two fifths of the slot once that is more.
        // 30 days give slots of 15.2 and bars of 14.2; 365 days give slots of 1.25 and bars of
        // 0.75, where subtracting 1 would leave 0.25.
        svg += fmt::format(
            "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.1f}\" fill=\"{}\"><title>{}: {:.1f}% of {}"
            "</title></rect>",
            kLeft + slot * static_cast<double>(i), top, std::max(slot - 1, slot * 0.6), y.start - top,
            yields[i] < 90 ? kControlColour : "#2e8b57", escape_markup(days[i].key), yields[i], days[i].runs);
    }
    svg += y_labels(y, "%");
    svg += fmt::format("<text x=\"{}\" y=\"166\" class=\"tick\">{}</text><text x=\"{}\" y=\"166\" class=\"tick\" "
                       "text-anchor=\"end\">{}</text>",
                       kLeft, escape_markup(days.front().key), kWidth - kRight, escape_markup(days.back().key));
    return svg + "</svg>";
}

std::string time_series_svg(const TimeSeries& series, std::string_view unit) {
    const std::vector<TimedValue>& points = series.points;
    constexpr double kHeight = 170;
    std::vector<double> values;
    for (const TimedValue& point : points) {
        values.push_back(point.value);
    }
    // Latencies and counts are never negative: the axis starts at 0.
    Axis y = value_axis(values, {0.0}, 8, 150);
    y.from = 0;
    // With nothing but zeros the axis would end at 0.55; ending at 1 or more gives such a series a
    // plain scale.
    y.to = std::max(y.to, 1.0);
    // The ends of the time axis are the first and last points, so the points have to come in time
    // order; others would be drawn outside the plot.
    const double first = points.front().seconds;
    const double last = points.back().seconds;
    // One point, or several at the same second, gets an axis of one second instead of none, and is
    // drawn at the left edge.
    const Axis x{first, last > first ? last : first + 1, kLeft, kWidth - kRight};
    std::string svg = open_svg(kWidth, kHeight, fmt::format("{} values over time", points.size()));
    // Placed by time and not by index, so a pause between runs shows as a longer stretch of line.
    // The infinite bounds mean that no point is marked.
    svg += trace(values, thinned_indices(values, kChartColumns), [&](std::size_t i) { return x(points[i].seconds); },
                 y, -INFINITY, INFINITY);
    svg += y_labels(y, unit);
    svg += fmt::format("<text x=\"{}\" y=\"166\" class=\"tick\">{}</text><text x=\"{}\" y=\"166\" class=\"tick\" "
                       "text-anchor=\"end\">{}</text>",
                       kLeft, escape_markup(series.firstAt), kWidth - kRight, escape_markup(series.lastAt));
    return svg + "</svg>";
}

namespace {

// A curve of (Hz, dB) points as a polyline.
template <typename Points>
std::string polyline(const Points& points, const Axis& y, double f1, double f2, std::string_view style) {
    // Frequencies are mapped by their logarithms, so each decade takes the same width. In a band
    // of 20 Hz to 20 kHz, 200 Hz lies a third of the way: 64 + 456 / 3 = 216. f1 must be above 0
    // and below f2, and the same for each curve on a chart.
    const Axis x{std::log(f1), std::log(f2), kLeft, kWidth - kRight};
    std::string drawn;
    for (const auto& point : points) {
        const double hz = point.first;
        drawn += fmt::format("{:.1f},{:.1f} ", x(std::log(hz)), y(point.second));
    }
    return fmt::format("<polyline points=\"{}\" fill=\"none\" {}/>", drawn, style);
}

std::vector<std::pair<double, double>> curve_points(const measure::LimitCurve& curve) {
    std::vector<std::pair<double, double>> points;
    for (const measure::CurvePoint& point : curve) {
        points.emplace_back(point.hz, point.db);
    }
    return points;
}

}  // namespace

std::string response_overlay_svg(const ResponseOverlay& overlay) {
    constexpr double kHeight = 260;
    const std::vector<std::pair<double, double>> upper = curve_points(overlay.mask.upper);
    const std::vector<std::pair<double, double>> lower = curve_points(overlay.mask.lower);
    double f1 = INFINITY;
    double f2 = -INFINITY;
    std::vector<double> values;
    // Collects the frequency band and the levels of mask and responses together, so that one pair
    // of axes fits them all. A frequency of 0 has no logarithm, and a level that is not finite
    // would ruin the scale, so such points don't count here.
    const auto take = [&](const std::vector<std::pair<double, double>>& points) {
        for (const auto& [hz, db] : points) {
            if (hz > 0 && std::isfinite(db)) {
                f1 = std::min(f1, hz);
                f2 = std::max(f2, hz);
                values.push_back(db);
            }
        }
    };
    take(upper);
    take(lower);
    for (const DrawnResponse& response : overlay.drawn) {
        take(response.points);
    }
    // When all points share one frequency the logarithmic axis would have no length; the band is
    // then made an octave wide.
    if (!(f2 > f1)) {
        f2 = f1 * 2;
    }
    const Axis y = value_axis(values, {}, 8, kHeight - 24);
    std::string svg = open_svg(kWidth, kHeight, fmt::format("{} responses over the mask of {}", overlay.drawn.size(),
                                                            overlay.planName));
    // A line at each decade of the band, named below the plot.
    const Axis x{std::log(f1), std::log(f2), kLeft, kWidth - kRight};
    // Starts at the first power of ten inside the band: for 20 Hz to 20 kHz the lines are at 100
    // Hz, 1 kHz and 10 kHz. The small tolerances keep a decade that is exactly the band's edge
    // from being lost to rounding.
    for (double decade = std::pow(10.0, std::ceil(std::log10(f1) - 1e-9)); decade <= f2 * (1 + 1e-9);
         decade *= 10) {
        const double at = x(std::log(decade));
        svg += fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"8\" y2=\"{1}\" stroke=\"#ddd\"/>"
                           "<text x=\"{0:.1f}\" y=\"{2}\" class=\"tick\" text-anchor=\"middle\">{3}</text>",
                           at, kHeight - 24, kHeight - 8,
                           decade >= 1000 ? fmt::format("{:g} kHz", decade / 1000) : fmt::format("{:g} Hz", decade));
    }
    // Responses come first and the mask after them, so the limits stay readable over many curves.
    // The low opacity lets overlapping responses add up to a darker band.
    for (const DrawnResponse& response : overlay.drawn) {
        svg += polyline(response.points, y, f1, f2,
                        fmt::format("stroke=\"{}\" stroke-width=\"1\" stroke-opacity=\"0.35\" class=\"{}\"",
                                    response.passed ? kDataColour : kControlColour,
                                    response.passed ? "response pass" : "response fail"));
    }
    for (const auto* curve : {&upper, &lower}) {
        if (!curve->empty()) {
            svg += polyline(*curve, y, f1, f2,
                            fmt::format("stroke=\"{}\" stroke-width=\"2\" class=\"mask\"", kLimitColour));
        }
    }
    svg += y_labels(y, "dB");
    // The name stands in the right margin at the height of the curve's last point; a mask with one
    // side only gets one name.
    if (!upper.empty()) {
        svg += fmt::format("<text x=\"{}\" y=\"{:.1f}\" fill=\"{}\" class=\"mark\">upper</text>", kWidth - kRight + 4,
                           y(upper.back().second) + 4, kLimitColour);
    }
    if (!lower.empty()) {
        svg += fmt::format("<text x=\"{}\" y=\"{:.1f}\" fill=\"{}\" class=\"mark\">lower</text>", kWidth - kRight + 4,
                           y(lower.back().second) + 4, kLimitColour);
    }
    return svg + "</svg>";
}

}  // namespace toneprobe::cli
