/*
 * Builds an SVG document as one string, from a response, its mask and the verdict already reached
 * on it; nothing is judged again here. A first pass over the points and limit curves finds the dB
 * ranges, which fix the axes, and everything in the plot area is then placed through those axes.
 * Elements are appended from back to front, because SVG paints later ones over earlier ones: grid,
 * distortion, limits, response, failure circles. The legend and the notes stand outside the plot
 * area, above and below it.
 */
#include "response_plot.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "markup_text.hpp"

namespace toneprobe::cli {
namespace {

// Page and plot area, in SVG user units (pixels); large type and thick
// lines, so that it reads on a phone and on paper.
constexpr double kWidth = 1000;
constexpr double kHeight = 640;
// The side margins hold the labels and titles of the two dB axes, the top one the title and
// legend, the bottom one the frequency labels, the axis title and the notes. That leaves a plot of
// 828 by 434 units.
constexpr double kLeft = 86;
constexpr double kRight = 86;
constexpr double kTop = 96;
constexpr double kBottom = 110;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;

constexpr const char* kResponseColour = "#1f4e79";
constexpr const char* kMaskColour = "#c0392b";
constexpr const char* kThdColour = "#d35400";
constexpr const char* kHohdColour = "#7d3c98";

// A range in dB widened to whole multiples of `step`, at least `least` wide.
struct DbRange {
    double low = 0;
    double high = 0;
};

DbRange rounded(double low, double high, double step, double least) {
    // Written as a negation so that a NaN width is widened too. With no points and no mask the
    // caller's low is +infinity and its high -infinity: their sum is NaN, the middle becomes 0,
    // and a step of 5 with a least width of 20 gives -10 to 10.
    if (!(high - low >= least)) {
        const double middle = std::isfinite(low + high) ? (low + high) / 2 : 0;
        low = middle - least / 2;
        high = middle + least / 2;
    }
    // Rounding goes outwards, so the range never shrinks: -4 to 5 is first widened to -9.5 to
    // 10.5, then becomes -10 to 15 in steps of 5.
    return {std::floor(low / step) * step, std::ceil(high / step) * step};
}

// Maps frequency and dB to page coordinates: one logarithmic frequency scale shared by two
// separate dB scales. It needs 0 < f1 < f2 and ranges whose high is above their low, since it
// divides by the log of f2 / f1 and by each range's width; the constructor checks none of this.
class Axes {
public:
    Axes(double f1, double f2, DbRange left, DbRange right) : f1_(f1), f2_(f2), left_(left), right_(right) {}
    // Equal frequency ratios take equal widths: on an axis from 20 to 20000 Hz, 200 Hz is a third
    // of the way along, at 86 + 828 / 3 = 362.
    double x(double hz) const { return kLeft + std::log(hz / f1_) / std::log(f2_ / f1_) * kPlotWidth; }
    double y_left(double db) const { return y(db, left_); }
    double y_right(double db) const { return y(db, right_); }
    double f1() const { return f1_; }
    double f2() const { return f2_; }
    const DbRange& left() const { return left_; }
    const DbRange& right() const { return right_; }

private:
    static double y(double db, const DbRange& range) {
        // Values beyond the range are drawn on the plot's edge instead of outside it. SVG's y
        // grows downwards, hence the distance from the top of the range: 0 dB in -10 to 10 lands
        // at 96 + 217 = 313.
        const double clamped = std::clamp(db, range.low, range.high);
        return kTop + (range.high - clamped) / (range.high - range.low) * kPlotHeight;
    }
    double f1_;
    double f2_;
    DbRange left_;
    DbRange right_;
};

std::string hz_label(double hz) {
    return hz >= 1000 ? fmt::format("{:g}k", hz / 1000) : fmt::format("{:g}", hz);
}

void draw_axes(std::string& svg, const Axes& axes) {
    // The inserter appends at the string's current end, so it can be mixed freely with += on the
    // same string and the output stays in order.
    auto out = std::back_inserter(svg);
    svg += "<g id=\"grid\" font-size=\"15\" fill=\"#333\">\n";
    // Frequency lines at 1, 2 and 5 times each power of ten.
    for (double decade = std::pow(10.0, std::floor(std::log10(axes.f1()))); decade <= axes.f2(); decade *= 10) {
        for (const double factor : {1.0, 2.0, 5.0}) {
            const double hz = decade * factor;
            // The first decade starts at or below f1 and the last can run past f2, so lines
            // outside are dropped: 20 to 20000 Hz starts at 10, which is skipped, and ends at 20k,
            // with 50k skipped. The 0.1 % allowance keeps a line on either end despite rounding.
            if (hz < axes.f1() * 0.999 || hz > axes.f2() * 1.001) {
                continue;
            }
            fmt::format_to(out,
                           "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"{3}\"/>"
                           "<text x=\"{0:.1f}\" y=\"{4:.1f}\" text-anchor=\"middle\">{5}</text>\n",
                           axes.x(hz), kTop, kTop + kPlotHeight, factor == 1.0 ? "#bbb" : "#e4e4e4",
                           kTop + kPlotHeight + 22, hz_label(hz));
        }
    }
    // Ranges up to 40 dB are labelled every 5 dB, wider ones every 10, to keep the labels from
    // crowding. The left range is itself rounded to 5 dB, so labels fall on multiples of 5.
    const double leftStep = axes.left().high - axes.left().low > 40 ? 10.0 : 5.0;
    for (double db = axes.left().low; db <= axes.left().high + 1e-9; db += leftStep) {
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{2:.1f}\" y2=\"{1:.1f}\" stroke=\"#e4e4e4\"/>"
                       "<text x=\"{3:.1f}\" y=\"{4:.1f}\" text-anchor=\"end\" fill=\"{5}\">{6:g}</text>\n",
                       kLeft, axes.y_left(db), kLeft + kPlotWidth, kLeft - 8, axes.y_left(db) + 5, kResponseColour,
                       db);
    }
    for (double db = axes.right().low; db <= axes.right().high + 1e-9; db += 20) {
        fmt::format_to(out, "<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"start\" fill=\"{}\">{:g}</text>\n",
                       kLeft + kPlotWidth + 8, axes.y_right(db) + 5, kThdColour, db);
    }
    svg += "</g>\n";
    fmt::format_to(out, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n", kLeft,
                   kTop, kPlotWidth, kPlotHeight);
    fmt::format_to(out,
                   "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"16\" text-anchor=\"middle\">frequency (Hz)</text>\n",
                   kLeft + kPlotWidth / 2, kTop + kPlotHeight + 48);
    fmt::format_to(out,
                   "<text transform=\"translate(26 {:.1f}) rotate(-90)\" font-size=\"16\" fill=\"{}\" "
                   "text-anchor=\"middle\">response (dB, 0 dB = unity gain)</text>\n",
                   kTop + kPlotHeight / 2, kResponseColour);
    fmt::format_to(out,
                   "<text transform=\"translate({:.1f} {:.1f}) rotate(90)\" font-size=\"16\" fill=\"{}\" "
                   "text-anchor=\"middle\">THD and HOHD (dB re fundamental)</text>\n",
                   kWidth - 24, kTop + kPlotHeight / 2, kThdColour);
}

// A line through (hz, db) values, broken where a value is not finite.
void draw_line(std::string& svg, const char* id, const char* colour, double width, const char* dash,
               const std::vector<std::pair<double, double>>& values, const std::function<double(double)>& y,
               const Axes& axes) {
    auto out = std::back_inserter(svg);
    fmt::format_to(out, "<path id=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"{}\"{} d=\"", id, colour, width,
                   dash[0] == '\0' ? std::string() : fmt::format(" stroke-dasharray=\"{}\"", dash));
    // Whether the previous value was drawn. While it is false the next value starts a new piece
    // with "M" rather than joining on with "L", so a value, a NaN and two more values give M, a
    // gap, then M and L. Frequencies off the axis break the line in the same way.
    bool pen = false;
    for (const auto& [hz, db] : values) {
        if (!std::isfinite(db) || hz < axes.f1() || hz > axes.f2()) {
            pen = false;
            continue;
        }
        fmt::format_to(out, "{}{:.1f},{:.1f} ", pen ? "L" : "M", axes.x(hz), y(db));
        pen = true;
    }
    svg += "\"/>\n";
}

std::vector<std::pair<double, double>> curve_values(const measure::LimitCurve& curve, double shift) {
    std::vector<std::pair<double, double>> values;
    // Straight in log frequency: drawn through many points so that it stays
    // the line the mask reads between its points.
    for (std::size_t i = 0; i + 1 < curve.size(); ++i) {
        // Sixteen equal steps in log frequency per segment: between 100 and 10000 Hz the step s =
        // 8 falls on 1000 Hz. Stopping at 15 leaves the segment's end to the next segment's start,
        // so no point is doubled; the curve's last point is added after the loop.
        for (int s = 0; s < 16; ++s) {
            const double hz = curve[i].hz * std::pow(curve[i + 1].hz / curve[i].hz, s / 16.0);
            // The result of curve_at is dereferenced without a check, which relies on the
            // frequency lying between the curve's first and last points.
            values.emplace_back(hz, *measure::curve_at(curve, hz) + shift);
        }
    }
    if (!curve.empty()) {
        values.emplace_back(curve.back().hz, curve.back().db + shift);
    }
    return values;
}

}  // namespace

std::string render_response_svg(const ResponsePlot& plot) {
    const std::vector<measure::ResponsePoint>& points = plot.response.points;
    const double offset = plot.verdict.offset_db;  // the mask is drawn where it judged the response
    std::vector<std::pair<double, double>> response, thd, hohd;
    double low = INFINITY, high = -INFINITY, distortionHigh = -INFINITY;
    for (const measure::ResponsePoint& p : points) {
        response.emplace_back(p.frequency_hz, p.response_db);
        thd.emplace_back(p.frequency_hz, p.thd_db);
        hohd.emplace_back(p.frequency_hz, p.hohd_db);
        // The running value must stay the first argument: std::min and std::max return it when the
        // other one is NaN, so a NaN response leaves the range alone.
        low = std::min(low, p.response_db);
        high = std::max(high, p.response_db);
        for (const double db : {p.thd_db, p.hohd_db}) {
            // A single +infinity would otherwise become the maximum and leave the right axis
            // without a usable top.
            if (std::isfinite(db)) {
                distortionHigh = std::max(distortionHigh, db);
            }
        }
    }
    for (const measure::LimitCurve* curve : {&plot.mask.upper, &plot.mask.lower}) {
        for (const measure::CurvePoint& c : *curve) {
            // Uses the same shift as the drawn mask, so that the left axis has room for it where
            // it appears: with an offset of 2 dB an upper limit of 3 dB counts as 1 dB.
            low = std::min(low, c.db - offset);
            high = std::max(high, c.db - offset);
        }
    }
    for (const measure::LimitCurve* curve : {&plot.mask.max_thd_db, &plot.mask.max_hohd_db}) {
        for (const measure::CurvePoint& c : *curve) {
            distortionHigh = std::max(distortionHigh, c.db);
        }
    }
    const DbRange left = rounded(low - 3, high + 3, 5, 20);
    // At least 10 dB of headroom, then up to a multiple of 20 to suit the 20 dB labels: a highest
    // value of -45 gives (-45 + 10) / 20 = -1.75, rounded up to -1, so the axis runs from -140 to
    // -20. With no finite value it runs from -120 to 0.
    const double rightTop = std::isfinite(distortionHigh) ? std::ceil((distortionHigh + 10) / 20) * 20 : 0;
    const Axes axes(plot.f1Hz, plot.f2Hz, left, {rightTop - 120, rightTop});
    const auto yLeft = [&](double db) { return axes.y_left(db); };
    const auto yRight = [&](double db) { return axes.y_right(db); };

    std::string svg;
    auto out = std::back_inserter(svg);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    fmt::format_to(out,
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                   "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\">\n",
                   kWidth, kHeight);
    fmt::format_to(out, "<title>{}</title>\n", markup_references(plot.title));
    fmt::format_to(out, "<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", kWidth, kHeight);
    fmt::format_to(out, "<text x=\"{}\" y=\"32\" font-size=\"19\" font-weight=\"bold\">{}</text>\n", kLeft,
                   markup_references(plot.title));
    draw_axes(svg, axes);

    draw_line(svg, "thd", kThdColour, 2, "", thd, yRight, axes);
    draw_line(svg, "hohd", kHohdColour, 2, "", hohd, yRight, axes);
    draw_line(svg, "thd-limit", kThdColour, 2, "8 5", curve_values(plot.mask.max_thd_db, 0), yRight, axes);
    draw_line(svg, "hohd-limit", kHohdColour, 2, "8 5", curve_values(plot.mask.max_hohd_db, 0), yRight, axes);
    // Only the response mask takes the offset. The distortion limits above are relative to the
    // fundamental and are drawn as they stand.
    draw_line(svg, "mask-upper", kMaskColour, 2.5, "10 5", curve_values(plot.mask.upper, -offset), yLeft, axes);
    draw_line(svg, "mask-lower", kMaskColour, 2.5, "10 5", curve_values(plot.mask.lower, -offset), yLeft, axes);
    draw_line(svg, "response", kResponseColour, 3, "", response, yLeft, axes);

    svg += "<g id=\"failures\">\n";
    for (const measure::MaskFailure& failure : plot.verdict.failures) {
        // Frequencies are compared exactly, so a failure is circled only if it carries the very
        // same double as a point; one without such a point gets no circle.
        const auto point = std::find_if(points.begin(), points.end(), [&](const measure::ResponsePoint& p) {
            return p.frequency_hz == failure.frequency_hz;
        });
        if (point == points.end()) {
            continue;
        }
        // The reason picks both the axis and the value: a response that is too high or too low
        // sits on the left axis, ThdCurve on the THD line, and any other reason on the HOHD line.
        // A new reason would need its own case here.
        const bool onResponse =
            failure.reason == measure::Reason::ResponseHigh || failure.reason == measure::Reason::ResponseLow;
        const double y = onResponse ? axes.y_left(point->response_db)
                                    : axes.y_right(failure.reason == measure::Reason::ThdCurve ? point->thd_db
                                                                                               : point->hohd_db);
        fmt::format_to(out,
                       "<circle class=\"failure\" data-reason=\"{}\" data-hz=\"{:.3f}\" data-by-db=\"{:.3f}\" "
                       "cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"5\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"/>\n",
                       measure::reason_name(failure.reason), failure.frequency_hz, failure.by_db,
                       axes.x(failure.frequency_hz), y, kMaskColour);
    }
    svg += "</g>\n";

    // The legend, in a row above the plot.
    struct Key {
        const char* name;
        const char* colour;
        const char* dash;
        bool drawn;
    };
    const measure::ResponseMask& mask = plot.mask;
    const Key keys[] = {{"response", kResponseColour, "", true},
                        {"mask", kMaskColour, "10 5", !mask.upper.empty() || !mask.lower.empty()},
                        {"THD", kThdColour, "", true},
                        {"THD limit", kThdColour, "8 5", !mask.max_thd_db.empty()},
                        {"HOHD", kHohdColour, "", true},
                        {"HOHD limit", kHohdColour, "8 5", !mask.max_hohd_db.empty()}};
    svg += "<g id=\"legend\" font-size=\"15\">\n";
    double x = kLeft;
    for (const Key& key : keys) {
        if (!key.drawn) {
            continue;
        }
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" y1=\"66\" x2=\"{1:.1f}\" y2=\"66\" stroke=\"{2}\" stroke-width=\"3\"{3}/>"
                       "<text x=\"{4:.1f}\" y=\"71\">{5}</text>\n",
                       x, x + 30, key.colour,
                       key.dash[0] == '\0' ? std::string() : fmt::format(" stroke-dasharray=\"{}\"", key.dash), x + 36,
                       key.name);
        // Text cannot be measured here, so its width is estimated at 9 units a character. The
        // entry "response" takes 36 for the line and its gap, 72 for the text and 26 of space, so
        // the next entry starts at 86 + 134 = 220.
        x += 36 + 9.0 * std::char_traits<char>::length(key.name) + 26;
    }
    svg += "</g>\n";

    std::string verdict;
    plot.verdict.reasons.for_each([&](measure::Reason reason) {
        verdict += fmt::format("{}{}", verdict.empty() ? "" : ", ", measure::reason_name(reason));
    });
    std::vector<std::string> notes;
    const std::size_t failed = plot.verdict.failures.size();
    // No reasons at all means a pass. A verdict can also fail without any failing point, and then
    // only the reasons are listed, with no count or mention of circles.
    notes.push_back(verdict.empty() ? fmt::format("PASS: {} points", points.size())
                    : failed == 0   ? fmt::format("FAIL: {}", verdict)
                                    : fmt::format("FAIL: {} ({} point{} out, circled)", verdict, failed,
                                                  failed == 1 ? "" : "s"));
    if (plot.mask.reference_hz || plot.mask.fit_hz) {
        // Negating an offset of 0 gives -0.0, which would print as "-0.00"; adding 0.0 turns it
        // into +0.0 and so "+0.00".
        notes.push_back(fmt::format("floating mask: drawn shifted by {:+.2f} dB, where it judged the response",
                                    -offset + 0.0));
    }
    if (points.empty()) {
        notes.emplace_back("no points: the response was guarded");
    }
    svg += "<g id=\"notes\" font-size=\"15\" fill=\"#333\">\n";
    double noteY = kTop + kPlotHeight + 76;
    for (const std::string& note : notes) {
        fmt::format_to(out, "<text x=\"{}\" y=\"{:.1f}\">{}</text>\n", kLeft, noteY, markup_references(note));
        noteY += 19;
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

std::string response_svg(const ResponseResult& result, const measure::ResponseMask& mask) {
    // Any kind but Steps takes the sweep's range. The plot refers to the response, mask and
    // verdict without copying them, so all three must outlive the rendering, as they do within
    // this call.
    const bool steps = result.stimulus.kind == StimulusKind::Steps;
    const ResponsePlot plot{.title = fmt::format("Frequency response of {}, channel {}", result.name, result.channel),
                            .f1Hz = steps ? result.stimulus.steps.f1_hz : result.stimulus.sweep.f1_hz,
                            .f2Hz = steps ? result.stimulus.steps.f2_hz : result.stimulus.sweep.f2_hz,
                            .response = result.response,
                            .mask = mask,
                            .verdict = result.verdict};
    return render_response_svg(plot);
}

}  // namespace toneprobe::cli
