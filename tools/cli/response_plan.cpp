#include "response_plan.hpp"

#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "display_text.hpp"
#include "setting_values.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

using json = nlohmann::json;

class ResponseTableReader {
public:
    explicit ResponseTableReader(std::string plan) : plan_(std::move(plan)) {}

    ResponsePlan read(const json& table) const {
        if (!table.is_object()) {
            fail("", "must be a table of response settings");
        }
        static const std::set<std::string> known{
            "sweep",      "seconds",    "steps",        "per_octave",   "step_seconds", "settle", "lead",
            "tail",       "level_dbfs", "resolution",   "smoothing",    "min_level_dbfs", "min_level", "reference_hz",
            "fit_hz",     "upper",      "lower",        "max_thd_db",   "max_hohd_db",  "polarity"};
        for (const auto& [key, value] : table.items()) {
            if (!known.contains(key)) {
                fail(escape_name(key), "unknown setting");
            }
        }
        ResponsePlan plan;
        read_stimulus(table, plan.stimulus);
        if (plan.stimulus.kind == StimulusKind::Steps) {
            for (const char* key : {"resolution", "smoothing"}) {
                if (table.contains(key)) {
                    fail(key, "goes with sweep: a stepped sine's points are its steps");
                }
            }
        }
        if (table.contains("resolution")) {
            plan.resolutionPerOctave = fraction(table["resolution"], "resolution");
        }
        if (table.contains("smoothing")) {
            plan.smoothingPerOctave = fraction(table["smoothing"], "smoothing");
        }
        if (table.contains("min_level_dbfs") && table.contains("min_level")) {
            fail("", "min_level and min_level_dbfs are one setting: give min_level_dbfs");
        }
        for (const char* key : {"min_level_dbfs", "min_level"}) {
            if (table.contains(key)) {
                plan.minLevelDbfs = number(table[key], key, -400, 400);
            }
        }
        measure::ResponseMask& mask = plan.mask;
        if (table.contains("reference_hz")) {
            mask.reference_hz = number(table["reference_hz"], "reference_hz", 0, 1e9);
        }
        if (table.contains("fit_hz")) {
            const auto [low, high] = pair(table["fit_hz"], "fit_hz", "[low, high] in Hz");
            mask.fit_hz = std::pair{low, high};
        }
        mask.upper = curve(table, "upper");
        mask.lower = curve(table, "lower");
        mask.max_thd_db = curve(table, "max_thd_db");
        mask.max_hohd_db = curve(table, "max_hohd_db");
        if (table.contains("polarity")) {
            const json& value = table["polarity"];
            if (!value.is_string() || (value != "normal" && value != "inverted")) {
                fail("polarity", "must be \"normal\" or \"inverted\"");
            }
            mask.expect_inverted = value == "inverted";
        }
        try {
            measure::validate_mask(mask);
        } catch (const std::invalid_argument& error) {
            fail("", error.what());
        }
        return plan;
    }

private:
    [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
        throw ToolError(key.empty() ? fmt::format("{}: response: {}", plan_, problem)
                                    : fmt::format("{}: response.{}: {}", plan_, key, problem));
    }

    double number(const json& value, const std::string& key, double least, double most) const {
        if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < least ||
            value.get<double>() > most) {
            fail(key, fmt::format("must be a number from {:g} to {:g}", least, most));
        }
        return value.get<double>();
    }

    std::pair<double, double> pair(const json& value, const std::string& key, const char* shape) const {
        if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) {
            fail(key, fmt::format("must be {}", shape));
        }
        return {number(value[0], key, -1e9, 1e9), number(value[1], key, -1e9, 1e9)};
    }

    unsigned fraction(const json& value, const std::string& key) const {
        std::optional<unsigned> parsed;
        if (value.is_string()) {
            parsed = parse_octave_fraction(value.get<std::string>());
        } else if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 1000) {
            parsed = static_cast<unsigned>(value.get<std::uint64_t>());
        }
        if (!parsed) {
            fail(key, "must be a fraction of an octave: 24 or \"1/24\"");
        }
        return *parsed;
    }

    measure::LimitCurve curve(const json& table, const char* key) const {
        measure::LimitCurve curve;
        if (!table.contains(key)) {
            return curve;
        }
        const json& points = table[key];
        if (!points.is_array()) {
            fail(key, "must be a list of [Hz, dB] points");
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto [hz, db] = pair(points[i], fmt::format("{}[{}]", key, i), "[Hz, dB]");
            curve.push_back({hz, db});
        }
        return curve;
    }

    void read_stimulus(const json& table, StimulusOptions& stimulus) const {
        const bool sweep = table.contains("sweep");
        const bool steps = table.contains("steps");
        if (sweep && steps) {
            fail("", "give sweep or steps, not both");
        }
        if (!sweep && table.contains("seconds")) {
            fail("seconds", "is the sweep's length: it goes with sweep");
        }
        for (const char* key : {"per_octave", "step_seconds", "settle"}) {
            if (!steps && table.contains(key)) {
                fail(key, "goes with steps");
            }
        }
        if (!sweep && !steps) {
            for (const char* key : {"lead", "tail", "level_dbfs"}) {
                if (table.contains(key)) {
                    fail(key, "goes with sweep or steps");
                }
            }
            return;
        }
        measure::SweepParameters& s = stimulus.sweep;
        if (table.contains("lead")) {
            s.lead_seconds = number(table["lead"], "lead", 0, 1e9);
        }
        if (table.contains("tail")) {
            s.tail_seconds = number(table["tail"], "tail", 0, 1e9);
        }
        if (table.contains("level_dbfs")) {
            s.level_dbfs = number(table["level_dbfs"], "level_dbfs", -400, 400);
        }
        if (sweep) {
            stimulus.kind = StimulusKind::Sweep;
            std::tie(s.f1_hz, s.f2_hz) = pair(table["sweep"], "sweep", "[F1, F2] in Hz");
            if (table.contains("seconds")) {
                s.seconds = number(table["seconds"], "seconds", 0, 1e9);
            }
            return;
        }
        stimulus.kind = StimulusKind::Steps;
        measure::StepParameters& p = stimulus.steps;
        std::tie(p.f1_hz, p.f2_hz) = pair(table["steps"], "steps", "[F1, F2] in Hz");
        if (table.contains("per_octave")) {
            const json& value = table["per_octave"];
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 1000) {
                fail("per_octave", "must be a whole number of steps per octave");
            }
            p.per_octave = static_cast<unsigned>(value.get<std::uint64_t>());
        }
        if (table.contains("step_seconds")) {
            p.step_seconds = number(table["step_seconds"], "step_seconds", 0, 1e9);
        }
        if (table.contains("settle")) {
            p.settle_seconds = number(table["settle"], "settle", 0, 1e9);
        }
        p.lead_seconds = s.lead_seconds;
        p.tail_seconds = s.tail_seconds;
        p.level_dbfs = s.level_dbfs;
    }

    std::string plan_;
};

}  // namespace

ResponsePlan read_response_table(const nlohmann::json& table, const std::string& plan) {
    return ResponseTableReader(plan).read(table);
}

std::optional<unsigned> parse_octave_fraction(std::string_view text) {
    if (text.starts_with("1/")) {
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace toneprobe::cli
