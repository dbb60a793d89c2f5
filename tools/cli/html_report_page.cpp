/*
 * Writes the gathered report as one HTML string with its style sheet inside. html_report_page
 * fills the outer template from headline and sections, and each section function builds its own
 * markup from the part of ReportData it is given, without shared state. Statistics come from
 * individuals_chart and drawings from the SVG functions. Outside text is escaped where it enters a
 * template, so what the helpers return is finished markup and must not be escaped a second time.
 */
#include "html_report_page.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "html_report_svg.hpp"
#include "markup_text.hpp"

namespace toneprobe::cli {
namespace {

// The class names here are the ones the functions below write, so a rename has to be made in both
// places. The text reaches fmt::format as an argument, not as the format string, which is why its
// braces are not doubled. The print rules ask the browser to keep the background colours of rows
// and bars, which carry meaning.
constexpr const char* kStyle = R"css(
:root { color-scheme: light; }
body { font: 14px/1.4 system-ui, "DejaVu Sans", sans-serif; color: #1d1d1d; margin: 0 auto; padding: 16px 24px;
       max-width: 1180px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 18px; border-bottom: 2px solid #ddd; padding-bottom: 2px; margin-top: 28px; }
h3 { font-size: 15px; margin: 18px 0 6px; }
.meta { color: #555; margin: 0; }
.headline { display: flex; gap: 24px; margin: 12px 0; }
.headline div { background: #f2f5f9; border-radius: 4px; padding: 8px 14px; }
.headline b { display: block; font-size: 20px; }
table { border-collapse: collapse; margin: 6px 0 12px; font-variant-numeric: tabular-nums; }
th, td { text-align: left; padding: 3px 10px 3px 0; border-bottom: 1px solid #e6e6e6; vertical-align: top; }
th { font-weight: 600; color: #444; }
td.number, th.number { text-align: right; }
.yields { display: flex; flex-wrap: wrap; gap: 28px; }
.bar { display: inline-block; height: 9px; background: #2e8b57; vertical-align: middle; }
.bar.low { background: #c0392b; }
tr.failing td { background: #fdecea; }
tr.failed-before td { background: #fff6e0; }
.verdict-fail, .verdict-error { color: #b02a1a; font-weight: 600; }
.verdict-pass { color: #1f7a3d; }
.figure { break-inside: avoid; page-break-inside: avoid; margin-bottom: 18px; }
.charts { display: flex; flex-wrap: wrap; gap: 12px; align-items: flex-start; }
svg.chart { max-width: 100%; height: auto; border: 1px solid #e3e3e3; }
svg .tick { font-size: 10px; fill: #555; }
svg .mark { font-size: 10px; }
.note { color: #555; font-size: 13px; }
summary { cursor: pointer; color: #444; margin: 4px 0; }
code { font-size: 12px; }
@media print {
  body { max-width: none; padding: 0; font-size: 11px; }
  @page { margin: 12mm; }
  h2 { break-after: avoid; page-break-after: avoid; }
  .headline div { border: 1px solid #ccc; }
  tr.failing td, tr.failed-before td, .bar { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
}
)css";

// 1 of 3 gives 33.3%. With nothing to divide by, a dash is shown instead of a figure.
std::string percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? "-" : fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// The result is already escaped. An empty text becomes a dash so that the table cell is not blank.
std::string or_dash(const std::string& text) { return text.empty() ? "-" : escape_markup(text); }

// Four significant digits, not four decimals: 997.0312 is written as 997, and 12345.6 as
// 1.235e+04.
std::string number(double value) { return fmt::format("{:.4g}", value); }

std::string optional_number(const std::optional<double>& value) { return value ? number(*value) : "-"; }

// The title and the column name go in unescaped, so they must be fixed text from the code; only
// the row labels come from the store.
std::string yield_table(const char* title, const char* column, const std::vector<store::YieldRow>& rows) {
    std::string html = fmt::format(
        "<div><h3>{}</h3><table class=\"yield\"><tr><th>{}</th><th class=\"number\">runs</th>"
        "<th class=\"number\">passed</th><th class=\"number\">yield</th><th></th></tr>",
        title, column);
    for (const store::YieldRow& row : rows) {
        // A row without runs gets a share of 0, which avoids the division and gives a bar of no
        // width. 45 of 50 is a share of 0.9, drawn 108 px wide in the normal colour; 44 of 50 is
        // 0.88, drawn 106 px wide and marked low.
        const double share = row.runs == 0 ? 0 : static_cast<double>(row.passed) / static_cast<double>(row.runs);
        html += fmt::format(
            "<tr><td>{}</td><td class=\"number\">{}</td><td class=\"number\">{}</td><td class=\"number\">{}</td>"
            "<td><span class=\"bar{}\" style=\"width:{:.0f}px\"></span></td></tr>",
            or_dash(row.label), row.runs, row.passed, percent(row.passed, row.runs), share < 0.9 ? " low" : "",
            share * 120);
    }
    return html + "</table></div>";
}

// Returns markup, with each value escaped inside a code element; headline inserts it as it is.
// Empty filters are left out, and the comma is written only when something stands before it: a
// unit A7 with failedOnly reads "unit A7, failed runs only".
std::string filters_text(const store::RunFilter& filter) {
    std::string text;
    const auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) {
            text += fmt::format("{}{} <code>{}</code>", text.empty() ? "" : ", ", name, escape_markup(value));
        }
    };
    add("unit", filter.unit);
    add("station", filter.station);
    add("plan", filter.plan);
    add("since", filter.since);
    if (filter.failedOnly) {
        text += text.empty() ? "failed runs only" : ", failed runs only";
    }
    return text.empty() ? "all runs" : text;
}

// The arguments follow the placeholders by position, so a new figure needs both in the same place.
// The unit totals come from the store's own counts, not from the listed rows, which may be fewer.
std::string headline(const ReportData& data, const std::string& generatedAt, const std::string& version) {
    const store::Yields& yields = data.yields;
    return fmt::format(
        "<header><h1>toneprobe report</h1><p class=\"meta\">Store <code>{}</code> · {} · written {} by toneprobe "
        "{}</p><div class=\"headline\"><div>runs<b id=\"total-runs\">{}</b></div><div>passed<b>{}</b></div>"
        "<div>yield<b id=\"total-yield\">{}</b></div><div>units<b>{}</b></div><div>failing units<b "
        "id=\"failing-units\">{}</b></div></div></header>",
        escape_markup(data.storeName), filters_text(data.filter), escape_markup(generatedAt), escape_markup(version),
        yields.runs, yields.passed, percent(yields.passed, yields.runs), data.units.units, data.units.failing);
}

// More days than this go into a chart, their table folded away.
constexpr std::size_t kTabledDays = 14;

// With 14 days or fewer the daily table stands beside the other two. From 15 on, the row of tables
// is closed first, so that the chart gets the full width below it, and the table moves into a
// folded element. Both returns must close the section they share.
std::string yields_section(const store::Yields& yields) {
    std::string html = "<section id=\"yield\"><h2>Yield</h2><div class=\"yields\">" +
                       yield_table("By plan", "plan", yields.byPlan) +
                       yield_table("By station", "station", yields.byStation);
    if (yields.byDay.size() <= kTabledDays) {
        return html + yield_table("By day (UTC)", "day", yields.byDay) + "</div></section>";
    }
    return html + "</div><h3>By day (UTC)</h3>" + daily_yield_svg(yields.byDay) +
           "<details><summary>Each day</summary>" + yield_table("", "day", yields.byDay) + "</details></section>";
}

// Returns the heading row and the unit rows without a table element around them; both callers in
// units_section add their own, with different classes.
std::string unit_rows(const std::vector<store::UnitRow>& rows) {
    std::string html =
        "<tr><th>unit</th><th>latest verdict</th><th>reasons</th><th>latest run (UTC)</th><th>station</th>"
        "<th class=\"number\">runs</th><th class=\"number\">failed</th><th>run id</th></tr>";
    for (const store::UnitRow& unit : rows) {
        // Any latest status other than "pass" marks the unit as failing, an error included. A unit
        // with 12 runs, 1 of them failed and the latest passed, is marked as failed before.
        const bool failing = unit.latestStatus != "pass";
        html += fmt::format(
            "<tr class=\"{}\"><td class=\"unit\">{}</td><td class=\"verdict-{}\">{}</td><td class=\"reasons\">{}</td>"
            "<td>{}</td><td>{}</td><td class=\"number\">{}</td><td class=\"number\">{}</td><td><code>{}</code></td>"
            "</tr>",
            failing ? "failing" : unit.failed > 0 ? "failed-before" : "passing", or_dash(unit.unit),
            escape_markup(unit.latestStatus), escape_markup(unit.latestStatus), or_dash(unit.latestReasons),
            escape_markup(unit.latestAt), or_dash(unit.latestStation), unit.runs, unit.failed,
            escape_markup(unit.latestRunId));
    }
    return html;
}

// The units whose latest run failed, then those that failed before and
// passed since, each with its latest run; the units that never failed
// folded away below them.
std::string units_section(const store::Units& units) {
    // One cut is enough because the rows are expected with the units that never failed at the end.
    // Everything from the first such unit on goes under the heading for units that passed every
    // run, so a change to the order of the rows has to be matched here.
    const auto firstPassing = std::find_if(units.rows.begin(), units.rows.end(), [](const store::UnitRow& unit) {
        return unit.latestStatus == "pass" && unit.failed == 0;
    });
    const std::vector<store::UnitRow> failed(units.rows.begin(), firstPassing);
    const std::vector<store::UnitRow> passed(firstPassing, units.rows.end());
    std::string html = "<section id=\"units\"><h2>Units, failing first</h2>";
    html += failed.empty() ? "<p class=\"note\">No unit failed.</p>"
                           : "<table class=\"units\">" + unit_rows(failed) + "</table>";
    if (!passed.empty()) {
        html += fmt::format("<details><summary>Units that passed every run: {} listed</summary>"
                            "<table class=\"passed-units\">{}</table></details>",
                            passed.size(), unit_rows(passed));
    }
    // The store lists no more units than it was asked for but counts them all. With 620 units and
    // 500 rows the note says "The first 500 of 620 units".
    if (units.units > units.rows.size()) {
        html += fmt::format(
            "<p class=\"note\">The first {} of {} units; <code>toneprobe runs --failed</code> lists every failed run.</p>",
            units.rows.size(), units.units);
    }
    return html + "</section>";
}

// Expects at least one bound, which the gatherer ensures for each series it makes. Both bounds
// read "995 to 1005", a lower one alone "at least 60", an upper one alone "at most -40".
std::string limits_text(FigureLimits limits) {
    if (limits.lower && limits.upper) {
        return fmt::format("{} to {}", number(*limits.lower), number(*limits.upper));
    }
    // The fallback of 0 only keeps the expression valid for limits without any bound.
    return limits.lower ? fmt::format("at least {}", number(*limits.lower))
                        : fmt::format("at most {}", number(limits.upper.value_or(0)));
}

// series.figure must be set, as it is followed without a check. The statistics are worked out once
// from all values, and the table and the control chart share them, so the printed control limits
// are the drawn ones. The table's headings and the arguments must stay in the same order.
std::string figure_section(const FigureSeries& series) {
    const IndividualsChart chart = individuals_chart(series.values, series.limits);
    const ChartedFigure& figure = *series.figure;
    std::string html = fmt::format(
        "<div class=\"figure\" data-figure=\"{}\"><h3>{} ({}) · channel {} · plan {}</h3>"
        "<table class=\"capability\"><tr><th>runs</th><th>mean</th><th>σ (sample)</th><th>MR̄</th>"
        "<th>σ (MR̄/1.128)</th><th>LCL</th><th>UCL</th><th>MR UCL</th><th>limits</th><th>Cpk</th><th>Ppk</th>"
        "<th>beyond control</th><th>beyond limits</th></tr><tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
        "<td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td class=\"cpk\">{}</td><td class=\"ppk\">{}</td>"
        "<td>{}</td><td>{}</td></tr></table><div class=\"charts\">",
        escape_markup(figure.key), escape_markup(figure.title), escape_markup(figure.unit), series.channel,
        or_dash(series.planName), chart.count, number(chart.mean), number(chart.sampleSigma),
        number(chart.meanMovingRange), number(chart.withinSigma), number(chart.lowerControl),
        number(chart.upperControl), number(chart.movingRangeUpper), limits_text(series.limits),
        optional_number(chart.cpk), optional_number(chart.ppk), chart.outOfControl, chart.outOfSpec);
    // The histogram needs only the mean from the statistics; it gets the values and limits
    // themselves.
    html += histogram_svg(series.values, series.limits, chart.mean, figure.unit);
    html += control_chart_svg(series.values, chart, series.limits, figure.unit);
    return html + "</div></div>";
}

std::string figures_section(const ReportData& data) {
    // The numbers in the note are built from kChartColumns, so the text follows when the constant
    // changes. The factor 4 stands for the first, lowest, highest and last value of each stretch.
    std::string html =
        "<section id=\"figures\"><h2>Figures against their limits</h2><p class=\"note\">One value a run: the mean of "
        "its frames on that channel. Limits as the stored plan sets them (limits given on the command line are not "
        "stored). Control limits x̄ ± 2.66·MR̄, MR chart UCL 3.267·MR̄; Cpk with σ = MR̄/1.128, Ppk with the sample "
        "σ. Charts of more than " +
        std::to_string(4 * kChartColumns) + " runs draw each of " + std::to_string(kChartColumns) +
        " stretches' first, lowest, highest and last value; the statistics are of every run.</p>";
    // Unreadable plans are named before the figures because their runs chart none, which would
    // otherwise look like missing data.
    for (const std::string& problem : data.planProblems) {
        html += fmt::format("<p class=\"note\">A stored plan could not be read: {}</p>", escape_markup(problem));
    }
    if (data.figures.empty()) {
        html += "<p class=\"note\">No run here was judged against a stored plan that sets limits on a figure.</p>";
    }
    for (const FigureSeries& series : data.figures) {
        html += figure_section(series);
    }
    return html + "</section>";
}

// Both charts are written even without points, with a sentence on which commands record such
// values, so an empty chart is explained and the section keeps its shape.
std::string over_time_section(const ReportData& data) {
    std::string html = "<section id=\"over-time\"><h2>Latency and glitches over time</h2>";
    // Appends to html by reference. The id, title and fallback sentence go in unescaped and must
    // be fixed text.
    const auto chart = [&](const char* id, const char* title, const TimeSeries& series, const char* unit,
                           const char* none) {
        html += fmt::format("<div class=\"figure\" id=\"{}\"><h3>{}</h3>", id, title);
        html += series.points.empty() ? fmt::format("<p class=\"note\">{}</p>", none) : time_series_svg(series, unit);
        html += "</div>";
    };
    chart("latency", "Round-trip latency", data.latencies, "ms", "No run here measured a latency (loopback does).");
    chart("glitches", "Glitches a run", data.glitchCounts, "count",
          "No run here looked for glitches (analyze --glitches, loopback and monitor do).");
    return html + "</section>";
}

std::string responses_section(const ReportData& data) {
    std::string html = "<section id=\"responses\"><h2>Frequency responses overlaid on their masks</h2>";
    if (data.responses.empty()) {
        html += "<p class=\"note\">No run here was judged against a stored plan whose [response] table sets an "
                "upper or a lower curve.</p>";
    }
    // An overlay exists for each readable plan with a curve, even when none of the chosen runs has
    // a response, so an empty one gets its heading and a note, and the loop goes on without a
    // drawing.
    for (const ResponseOverlay& overlay : data.responses) {
        // The first 12 characters of the hash tell apart plans of the same name, such as two
        // revisions of one file. A shorter hash is shown whole.
        html += fmt::format("<div class=\"figure response-overlay\"><h3>{} <span class=\"note\">{}</span></h3>",
                            escape_markup(overlay.planName.empty() ? std::string("(unnamed plan)") : overlay.planName),
                            escape_markup(overlay.planSha256.substr(0, 12)));
        if (overlay.drawn.empty()) {
            html += "<p class=\"note\">No stored response of this plan among the runs chosen.</p></div>";
            continue;
        }
        // Counts failures among the drawn responses only, which is why the longer sentence below
        // says "of them".
        const std::uint64_t failed = static_cast<std::uint64_t>(std::count_if(
            overlay.drawn.begin(), overlay.drawn.end(), [](const DrawnResponse& r) { return !r.passed; }));
        // With 350 runs and 200 drawn, the reader is told that the newest 200 are shown. When all
        // are drawn, one number is enough, and a single one reads "1 response drawn".
        html += overlay.runs > overlay.drawn.size()
                    ? fmt::format("<p class=\"note\">{} responses; the newest {} are drawn ({} of them failed), over "
                                  "the plan's upper and lower curves.</p>",
                                  overlay.runs, overlay.drawn.size(), failed)
                    : fmt::format("<p class=\"note\">{} response{} drawn ({} failed), over the plan's upper and lower "
                                  "curves.</p>",
                                  overlay.drawn.size(), overlay.drawn.size() == 1 ? "" : "s", failed);
        html += response_overlay_svg(overlay) + "</div>";
    }
    return html + "</section>";
}

// Each section of the page, in order: a writer taking the ReportData each.
std::string sections(const ReportData& data) {
    // The order of the terms is the order on the page. The writers only read the data, so a
    // section can be moved or added here without touching the others.
    return yields_section(data.yields) + units_section(data.units) + figures_section(data) +
           over_time_section(data) + responses_section(data);
}

}  // namespace

// The time and the version are passed in, not looked up, so they can be fixed by the caller. The
// style and the sections are arguments of the template, so braces inside them are copied as they
// stand.
std::string html_report_page(const ReportData& data, const std::string& generatedAt, const std::string& version) {
    return fmt::format(
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1\"><title>toneprobe report: {}</title><style>{}</style>"
        "</head><body>{}{}</body></html>\n",
        escape_markup(data.storeName), kStyle, headline(data, generatedAt, version), sections(data));
}

}  // namespace toneprobe::cli
