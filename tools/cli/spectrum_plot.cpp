/*
 * Builds the SVG as one growing string. render_spectrum_svg() first finds the strongest level to
 * fix the scale, and the Axes made from it turns Hz and dB into page positions for every later
 * step. Grid, spectrum and markers are then appended in that order, since SVG paints later
 * elements over earlier ones. The marker step also returns notes about harmonics it could not
 * show, which are written below the plot.
 */
#include "spectrum_plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "markup_text.hpp"

#include "figures.hpp"

namespace toneprobe::cli {
namespace {

// Page and plot area, in SVG user units (pixels).
constexpr double kWidth = 960;
constexpr double kHeight = 560;
constexpr double kLeft = 80;
constexpr double kRight = 30;
constexpr double kTop = 56;
// The bottom margin holds the tick labels (18 below the plot), the axis title (40) and the notes
// from 62 on, 15 apart. At most three notes occur, at 62, 77 and 92, which just fit in 96.
constexpr double kBottom = 96;
// 850 by 408 units with the margins above.
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kPlotHeight = kHeight - kTop - kBottom;

// Bins of power 0 have no level in dB; they are drawn on the bottom edge,
// 10 dB below a power of 1.
constexpr double kFloorDb = -10.0;

// `id` becomes the SVG element's id, `name` the text in labels and notes.
struct MarkerStyle {
    const char* id;
    const char* name;
    const char* colour;
};
// The order matters: entry h is drawn at h + 1 times the peak bin, so the fundamental must stay
// first.
constexpr std::array<MarkerStyle, 3> kMarkers{{
    {"fundamental", "f", "#c0392b"},
    {"harmonic-2", "2nd", "#d35400"},
    {"harmonic-3", "3rd", "#7d3c98"},
}};

// A power of 1 gives 0 dB and 1000 gives 30 dB; 0 is caught first, as its logarithm is minus
// infinity.
double power_db(std::uint32_t power) {
    return power == 0 ? kFloorDb : 10.0 * std::log10(static_cast<double>(power));
}

// A round step (1, 2 or 5 times a power of ten) giving at most `most` steps
// over `span`.
double nice_step(double span, int most) {
    const double raw = span / most;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * magnitude >= raw) {
            return factor * magnitude;
        }
    }
    // Reached only if rounding in the logarithm leaves even the factor 10 just short of raw.
    return 10.0 * magnitude;
}

// Maps 0 ... maxHz to the plot's width and kFloorDb ... topDb to its height. Both ranges must be
// above zero, as they are divisors.
class Axes {
public:
    Axes(double maxHz, double topDb) : maxHz_(maxHz), topDb_(topDb) {}
    double x(double hz) const { return kLeft + hz / maxHz_ * kPlotWidth; }
    // SVG's y grows downwards, so topDb lands on 56, the upper edge, and kFloorDb on 464, the
    // lower one.
    double y(double db) const { return kTop + (topDb_ - db) / (topDb_ - kFloorDb) * kPlotHeight; }
    double maxHz() const { return maxHz_; }
    double topDb() const { return topDb_; }

private:
    double maxHz_;
    double topDb_;
};

void draw_axes(std::string& svg, const Axes& axes) {
    // The inserter refers to the string itself, not to a position in it, so it can be mixed with
    // += while the string grows.
    auto out = std::back_inserter(svg);
    // Level grid every 10 or 20 dB, labelled on the left.
    const double dbStep = axes.topDb() - kFloorDb > 120 ? 20.0 : 10.0;
    svg += "<g id=\"grid\" font-size=\"12\" fill=\"#333\">\n";
    // Starts at 0 dB, not at the floor, so the bottom edge carries no level label. The small
    // allowance keeps rounding from dropping a line at the very top.
    for (double db = 0; db <= axes.topDb() + 1e-9; db += dbStep) {
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{2:.1f}\" y2=\"{1:.1f}\" stroke=\"#ddd\"/>"
                       "<text x=\"{3:.1f}\" y=\"{4:.1f}\" text-anchor=\"end\">{5:g}</text>\n",
                       kLeft, axes.y(db), kLeft + kPlotWidth, kLeft - 6, axes.y(db) + 4, db);
    }
    // Frequency grid at round steps, in kHz once the steps reach 1 kHz.
    const double hzStep = nice_step(axes.maxHz(), 10);
    const bool kilo = hzStep >= 1000;
    for (double hz = 0; hz <= axes.maxHz() + 1e-9; hz += hzStep) {
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" y1=\"{1:.1f}\" x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"#ddd\"/>"
                       "<text x=\"{0:.1f}\" y=\"{3:.1f}\" text-anchor=\"middle\">{4:g}</text>\n",
                       axes.x(hz), kTop, kTop + kPlotHeight, kTop + kPlotHeight + 18, kilo ? hz / 1000 : hz);
    }
    svg += "</g>\n";
    fmt::format_to(out, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#333\"/>\n",
                   kLeft, kTop, kPlotWidth, kPlotHeight);
    fmt::format_to(out,
                   "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"14\" text-anchor=\"middle\">frequency ({})</text>\n",
                   kLeft + kPlotWidth / 2, kTop + kPlotHeight + 40, kilo ? "kHz" : "Hz");
    fmt::format_to(out,
                   "<text transform=\"translate(24 {:.1f}) rotate(-90)\" font-size=\"14\" "
                   "text-anchor=\"middle\">power (dB, 0 dB = power 1)</text>\n",
                   kTop + kPlotHeight / 2);
}

void draw_spectrum(std::string& svg, const Axes& axes, const SpectrumPlot& plot) {
    auto out = std::back_inserter(svg);
    svg += "<polyline id=\"spectrum\" fill=\"none\" stroke=\"#1f4e79\" stroke-width=\"1\" points=\"";
    for (std::size_t bin = 0; bin < plot.power.size(); ++bin) {
        // Converted to double before multiplying, so bin times rate can't overflow an integer.
        const double hz = static_cast<double>(bin) * plot.sampleRate / measure::kFrameLength;
        fmt::format_to(out, "{}{:.1f},{:.1f}", bin == 0 ? "" : " ", axes.x(hz), axes.y(power_db(plot.power[bin])));
    }
    svg += "\"/>\n";
}

// Labels sit on a white outline so that the markers' lines do not run
// through their text.
constexpr const char* kLabelHalo = "stroke=\"white\" stroke-width=\"4\" paint-order=\"stroke\"";

// The fundamental and harmonics within the spectrum: a dashed line and a
// dot on the spectrum, then, above every line, a label in its own row near
// the top, so that the close harmonics of a low tone stay readable.
// Returns the notes for harmonics that lie beyond the last bin.
std::vector<std::string> draw_markers(std::string& svg, const Axes& axes, const SpectrumPlot& plot) {
    auto out = std::back_inserter(svg);
    // Collected apart and appended after the loop, so that no marker's line is painted over a
    // label.
    std::string labels;
    auto labelOut = std::back_inserter(labels);
    std::vector<std::string> notes;
    // peakBin indexes the powers unchecked here, so it must be below power.size().
    const std::uint32_t fundamentalPower = plot.power[plot.peakBin];
    for (std::size_t h = 0; h < kMarkers.size(); ++h) {
        const MarkerStyle& style = kMarkers[h];
        // Widened to 64 bits so the multiple can't wrap. With 2048 bins and a peak at bin 800, the
        // 2nd harmonic at 1600 is drawn and the 3rd at 2400 becomes a note.
        const std::uint64_t bin = std::uint64_t{plot.peakBin} * (h + 1);
        const double hz = static_cast<double>(bin) * plot.sampleRate / measure::kFrameLength;
        if (bin >= plot.power.size()) {
            notes.push_back(fmt::format("{} harmonic: bin {} ({:.1f} Hz) lies beyond bin {}, not shown", style.name,
                                        bin, hz, plot.power.size() - 1));
            continue;
        }
        const std::uint32_t power = plot.power[bin];
        std::string level = fmt::format("power {}", power);
        if (h == 0) {
            // The fundamental shows its own level, harmonics their ratio to it: power 10 against
            // 1000 reads -20.0 dB re f. A harmonic of power 0 has no ratio and shows just its
            // power.
            level += fmt::format(" ({:.1f} dB)", power_db(power));
        } else if (power > 0) {
            level += fmt::format(" ({:.1f} dB re f)",
                                 10.0 * std::log10(static_cast<double>(power) / fundamentalPower));
        }
        const double x = axes.x(hz);
        fmt::format_to(out,
                       "<g id=\"{0}\" class=\"marker\" data-bin=\"{1}\" data-hz=\"{2:.3f}\" data-power=\"{3}\" "
                       "fill=\"{4}\" stroke=\"{4}\">\n"
                       "  <line x1=\"{5:.1f}\" y1=\"{6:.1f}\" x2=\"{5:.1f}\" y2=\"{7:.1f}\" "
                       "stroke-dasharray=\"5 4\"/>\n"
                       "  <circle cx=\"{5:.1f}\" cy=\"{8:.1f}\" r=\"4\"/>\n"
                       "</g>\n",
                       style.id, bin, hz, power, style.colour, x, kTop, kTop + kPlotHeight,
                       axes.y(power_db(power)));

        // Rows start at 74, 108 and 142; each label's second line is 15 lower, within its row of
        // 34.
        const double labelY = kTop + 18 + 34 * static_cast<double>(h);
        // Beyond x = 760 the label goes left of its line, to keep it from running off the right
        // edge.
        const bool leftOfLine = x > kLeft + kPlotWidth * 0.8;
        fmt::format_to(labelOut,
                       "<g id=\"{0}-label\" class=\"label\" fill=\"{1}\" text-anchor=\"{2}\">\n"
                       "  <text x=\"{3:.1f}\" y=\"{4:.1f}\" {5} font-size=\"13\">"
                       "<tspan font-weight=\"bold\">{6}</tspan> {7:.1f} Hz (bin {8})</text>\n"
                       "  <text x=\"{3:.1f}\" y=\"{9:.1f}\" {5} font-size=\"12\">{10}</text>\n"
                       "</g>\n",
                       style.id, style.colour, leftOfLine ? "end" : "start", leftOfLine ? x - 6 : x + 6, labelY,
                       kLabelHalo, style.name, hz, bin, labelY + 15, level);
    }
    svg += labels;
    return notes;
}

}  // namespace

std::string render_spectrum_svg(const SpectrumPlot& plot) {
    // Starting at 0 keeps the top of the scale at 10 dB or more, even when every power is 0 or
    // there are none.
    double peakDb = 0;
    for (const std::uint32_t power : plot.power) {
        peakDb = std::max(peakDb, power_db(power));
    }
    // Leaves at least 5 dB above the peak, rounded up to a multiple of 10: a peak of 83 dB gives
    // 90, one of 86 gives 100. The frequency axis ends at half the sample rate, which must not be
    // 0.
    const Axes axes(static_cast<double>(plot.sampleRate) / 2, std::ceil((peakDb + 5) / 10) * 10);

    std::string svg;
    auto out = std::back_inserter(svg);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    fmt::format_to(out,
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                   "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\">\n",
                   kWidth, kHeight);
    fmt::format_to(out, "<title>{}</title>\n", markup_references(plot.title));
    fmt::format_to(out, "<rect width=\"{}\" height=\"{}\" fill=\"white\"/>\n", kWidth, kHeight);
    fmt::format_to(out, "<text x=\"{}\" y=\"32\" font-size=\"16\" font-weight=\"bold\">{}</text>\n", kLeft,
                   markup_references(plot.title));
    draw_axes(svg, axes);
    draw_spectrum(svg, axes, plot);

    std::vector<std::string> notes;
    // Every multiple of bin 0 is bin 0, so the three markers would fall on one another.
    if (plot.peakBin == 0) {
        notes.emplace_back("no tone marked: the strongest bin is the DC bin (0)");
    } else {
        notes = draw_markers(svg, axes, plot);
    }
    notes.emplace_back("bins of power 0 are drawn on the bottom edge");
    double noteY = kTop + kPlotHeight + 62;
    svg += "<g id=\"notes\" font-size=\"12\" fill=\"#555\">\n";
    for (const std::string& note : notes) {
        fmt::format_to(out, "<text x=\"{}\" y=\"{:.1f}\">{}</text>\n", kLeft, noteY, markup_references(note));
        noteY += 15;
    }
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace toneprobe::cli
