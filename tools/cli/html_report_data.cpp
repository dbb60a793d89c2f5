/*
 * Turns a store's rows into the ReportData that the page is written from. gather_report_data takes
 * the yields, units and plans from the reader, lets a Gatherer parse each plan once, and then
 * feeds it the runs one at a time. The Gatherer collects series in the order they first turn up,
 * so finish has to follow the last run to put them in the report's order. The response overlays
 * are opened while the plans are parsed and filled at the end, with one query for each.
 */
#include "html_report_data.hpp"

#include <array>
#include <charconv>
#include <map>
#include <tuple>

#include <nlohmann/json.hpp>

#include "analysis_settings.hpp"
#include "frame_fields.hpp"
#include "response_plan.hpp"
#include "test_plan.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

namespace {

// A row's position is its identity: gather_report_data asks the reader for the keys in this order,
// and Gatherer::add reads channel.means by the same index. One-sided figures leave the other bound
// empty.
constexpr std::array<ChartedFigure, 4> kChartedFigureRows{{
    {"frequency_hz", "Frequency", "Hz",
     [](const measure::Limits& limits) {
         // A band needs both a centre and a width. An expected 1000 Hz whose tolerance comes to 5
         // Hz gives 995 to 1005.
         if (!limits.expect_hz || !limits.tolerance) {
             return FigureLimits{};
         }
         const double expected = static_cast<double>(*limits.expect_hz);
         const double tolerance = limits.tolerance->hz(expected);
         return FigureLimits{expected - tolerance, expected + tolerance};
     }},
    {"level_dbfs", "Level", "dBFS",
     [](const measure::Limits& limits) { return FigureLimits{limits.level_min_dbfs, limits.level_max_dbfs}; }},
    {"thd_db", "THD", "dB", [](const measure::Limits& limits) { return FigureLimits{std::nullopt, limits.max_thd_db}; }},
    {"snr_db", "SNR", "dB", [](const measure::Limits& limits) { return FigureLimits{limits.min_snr_db, std::nullopt}; }},
}};

// Each charted figure is a field of the frame records, by the layer's name.
constexpr bool charted_figures_are_frame_fields() {
    // Runs at compile time, so a misspelt key, or one whose field is not in reports, stops the
    // build instead of leaving a figure without values.
    for (const ChartedFigure& figure : kChartedFigureRows) {
        bool found = false;
        for (const measure::FrameField& field : measure::kFrameFields) {
            found = found || (field.name == figure.key && field.in_reports);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}
static_assert(charted_figures_are_frame_fields(), "a charted figure is not among the frame fields");

}  // namespace

const std::span<const ChartedFigure> kChartedFigures = kChartedFigureRows;

namespace {

using Json = nlohmann::json;

// A stored plan as the report reads it: the limits of each channel.
struct PlanLimits {
    std::string name;
    std::string sha256;
    SettingsLayer layer;

    // Plan-wide limits go in first and the channel's own after them, so the channel has the last
    // word. A channel without an entry gets the plan-wide ones alone.
    measure::Limits limits(unsigned channel) const {
        measure::Limits limits;
        layer.limits.apply_to(limits);
        if (const auto found = layer.perChannel.find(channel); found != layer.perChannel.end()) {
            found->second.apply_to(limits);
        }
        return limits;
    }
};

class Gatherer {
public:
    // A plan that fails to parse leaves its message in planProblems and no entry in plans_, so its
    // runs still count for latency and glitches but chart no figure.
    Gatherer(ReportData& data, const std::vector<store::StoredPlan>& plans) : data_(data) {
        for (const store::StoredPlan& plan : plans) {
            try {
                std::optional<ResponsePlan> response;
                plans_.emplace(plan.sha256, PlanLimits{plan.name, plan.sha256,
                                                       parse_test_plan(plan.text, plan.name, &response)});
                // Only a mask with at least one curve gets an overlay. Its run count and responses
                // start empty and are filled by gather_report_data.
                if (response && (!response->mask.upper.empty() || !response->mask.lower.empty())) {
                    data_.responses.push_back({plan.name, plan.sha256, response->mask, 0, {}});
                }
            } catch (const ToolError& error) {
                data_.planProblems.push_back(error.what());
            }
        }
    }

    // Latency and glitches come before the plan lookup because they need only a readable time; a
    // run without a known plan still adds them.
    void add(const store::RunFigures& run) {
        const std::optional<double> seconds = utc_seconds(run.recordedAt);
        if (seconds && run.latencyMs) {
            data_.latencies.add(run.recordedAt, *seconds, *run.latencyMs);
        }
        if (seconds && !run.glitchSummary.empty()) {
            add_glitches(run.recordedAt, *seconds, run.glitchSummary);
        }
        const auto plan = plans_.find(run.planSha256);
        if (plan == plans_.end()) {
            return;
        }
        for (const store::ChannelMeans& channel : run.channels) {
            const measure::Limits limits = plan->second.limits(channel.channel);
            for (std::size_t row = 0; row < kChartedFigures.size(); ++row) {
                const FigureLimits bounds = kChartedFigures[row].limits(limits);
                // Values without a bound or without a mean are passed over, so every series has at
                // least one limit and one value.
                if ((bounds.lower || bounds.upper) && channel.means[row]) {
                    series_for(plan->second, channel.channel, row).values.push_back(*channel.means[row]);
                }
            }
        }
    }

    // index_ is sorted by hash, which says nothing of how many runs a plan has, so the series are
    // keyed again by the plan's place in the list. It must be the list the constructor got, or
    // at() throws. The series are moved out, so this is called once.
    void finish(const std::vector<store::StoredPlan>& plans) {
        // By plan in the order the store gave them (most runs first), then by channel and figure.
        std::map<std::string, std::size_t> planOrder;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            planOrder.emplace(plans[i].sha256, i);
        }
        std::map<std::tuple<std::size_t, unsigned, std::size_t>, std::size_t> order;
        for (const auto& [key, index] : index_) {
            const auto& [sha256, channel, row] = key;
            order.emplace(std::tuple{planOrder.at(sha256), channel, row}, index);
        }
        for (const auto& [key, index] : order) {
            data_.figures.push_back(std::move(series_[index]));
        }
    }

private:
    // The returned reference holds only until the next new series, which may make the vector
    // reallocate.
    FigureSeries& series_for(const PlanLimits& plan, unsigned channel, std::size_t row) {
        const auto key = std::tuple{plan.sha256, channel, row};
        // The size before the push is the index the new series will get; for a known key, emplace
        // changes nothing and yields the stored index.
        const auto [found, added] = index_.emplace(key, series_.size());
        if (added) {
            series_.push_back({plan.name, plan.sha256, channel, &kChartedFigures[row],
                               kChartedFigures[row].limits(plan.limits(channel)), {}});
        }
        return series_[found->second];
    }

    void add_glitches(const std::string& at, double seconds, const std::string& summary) {
        // With exceptions off, malformed text parses to a discarded value, which is not an object,
        // and the run is passed over.
        const Json parsed = Json::parse(summary, nullptr, false);
        if (!parsed.is_object() || !parsed.contains("glitch_counts") || !parsed["glitch_counts"].is_object()) {
            return;
        }
        // Counts of 2 and 1 for two kinds add one point of 3. An empty object adds a point of 0,
        // which keeps a run that found nothing on the chart.
        double total = 0;
        for (const auto& [kind, count] : parsed["glitch_counts"].items()) {
            total += count.is_number() ? count.get<double>() : 0;
        }
        data_.glitchCounts.add(at, seconds, total);
    }

    ReportData& data_;
    std::map<std::string, PlanLimits> plans_;
    std::vector<FigureSeries> series_;
    // Holds positions in series_, not pointers, as these survive the vector's growth.
    std::map<std::tuple<std::string, unsigned, std::size_t>, std::size_t> index_;
};

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of year 306, day of era
    // 135080, and 584388 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // falls in era -1.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

// Points are kept in the order they are added, so the caller must add them in time order for
// firstAt and lastAt to be true.
void TimeSeries::add(const std::string& at, double seconds, double value) {
    if (points.empty()) {
        firstAt = at;
    }
    lastAt = at;
    points.push_back({seconds, value});
}

std::optional<double> utc_seconds(std::string_view text) {
    // 2026-12-25T14:25:27.123Z
    const std::string_view shape = "0000-00-00T00:00:00.000Z";
    if (text.size() != shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A 0 in the shape stands for any digit; every other character must match itself. After
        // this loop the number conversions below cannot fail.
        if (shape[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i]) {
            return std::nullopt;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        unsigned value = 0;
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    const unsigned month = number(5, 2);
    const unsigned day = number(8, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        return std::nullopt;
    }
    const std::int64_t days = days_from_civil(number(0, 4), month, day);
    // 1970-01-02T00:00:01.500Z gives 86400 + 1 + 0.5 = 86401.5.
    const double seconds = static_cast<double>(days) * 86400.0 + number(11, 2) * 3600.0 + number(14, 2) * 60.0 +
                           number(17, 2) + number(20, 3) / 1000.0;
    return seconds;
}

ReportData gather_report_data(store::RunReader& reader, const std::string& storeName,
                              const store::RunFilter& filter) {
    ReportData data;
    data.storeName = storeName;
    data.filter = filter;
    data.yields = reader.yields(filter);
    data.units = reader.units(filter, kListedUnits);
    const std::vector<store::StoredPlan> plans = reader.plans(filter);
    // The Gatherer keeps a reference to data and writes into it, so data must outlive it.
    Gatherer gatherer(data, plans);
    std::vector<std::string> keys;
    for (const ChartedFigure& figure : kChartedFigures) {
        keys.emplace_back(figure.key);
    }
    reader.for_each_run(filter, keys, 2000, [&](const store::RunFigures& run) { gatherer.add(run); });
    gatherer.finish(plans);
    for (ResponseOverlay& overlay : data.responses) {
        const store::StoredResponses stored = reader.responses(filter, overlay.planSha256, kDrawnResponses);
        overlay.runs = stored.runs;
        for (const store::StoredResponse& response : stored.newest) {
            const Json summary = Json::parse(response.summary, nullptr, false);
            // A summary that is malformed or has no numeric offset leaves the response where it
            // was measured. With an offset of 1.5, a point at -3 dB is drawn at -1.5 dB.
            const double offset = summary.is_object() && summary.contains("offset_db") &&
                                          summary["offset_db"].is_number()
                                      ? summary["offset_db"].get<double>()
                                      : 0.0;
            DrawnResponse drawn{response.status == "pass", {}};
            for (const auto& [hz, db] : response.points) {
                drawn.points.emplace_back(hz, db + offset);
            }
            overlay.drawn.push_back(std::move(drawn));
        }
    }
    return data;
}

}  // namespace toneprobe::cli
