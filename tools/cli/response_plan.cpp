/*
 * Checks the plan's [response] table and turns it into a ResponsePlan: stimulus, reading settings
 * and mask. Unknown keys and stimulus keys that do not go together are refused before any value is
 * read. Settings in the shared table pass through text, so a plan's value meets that table's rules
 * in the form an option would give it; the mask's keys are read here directly. A fault ends the
 * reading with a ToolError naming the plan and, where there is one, the key, so no half-read plan
 * is returned.
 */
#include "response_plan.hpp"

#include <cmath>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "display_text.hpp"
#include "plan_values.hpp"
#include "response_settings_table.hpp"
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
        // The fixed keys are the mask's; the rest come from the settings table with their old
        // names, so a row added there is accepted here at once.
        std::set<std::string> known{"reference_hz", "fit_hz", "upper", "lower", "max_thd_db", "max_hohd_db",
                                    "polarity"};
        for (const measure::ResponseSettingRow& row : measure::response_settings_table()) {
            known.emplace(row.key);
            if (!row.oldKey.empty()) {
                known.emplace(row.oldKey);
            }
        }
        for (const auto& [key, value] : table.items()) {
            if (!known.contains(key)) {
                // This key is the plan's own text, not one of the names known here, so it is
                // escaped before it goes into the message.
                fail(escape_name(key), "unknown setting");
            }
        }
        check_stimulus_keys(table);
        measure::ResponseSettingsLayer settings;
        for (const measure::ResponseSettingRow& row : measure::response_settings_table()) {
            read_setting(table, row, settings);
        }
        ResponsePlan plan;
        set_stimulus(settings, plan.stimulus);
        plan.resolutionPerOctave = settings.resolutionPerOctave;
        plan.smoothingPerOctave = settings.smoothingPerOctave;
        plan.minLevelDbfs = settings.minLevelDbfs;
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
        // The layer's exception does not pass through fail, so it is thrown again as a ToolError
        // that puts the plan's name in front.
        try {
            measure::validate_mask(mask);
        } catch (const std::invalid_argument& error) {
            fail("", error.what());
        }
        return plan;
    }

private:
    // An empty key means the fault concerns the whole table: "plan.toml: response: ..." against
    // "plan.toml: response.polarity: ...".
    [[noreturn]] void fail(const std::string& key, const std::string& problem) const {
        throw ToolError(key.empty() ? fmt::format("{}: response: {}", plan_, problem)
                                    : fmt::format("{}: response.{}: {}", plan_, key, problem));
    }

    double number(const json& value, const std::string& key, double least, double most) const {
        // The type is tested first because get<double> on a string would throw the JSON library's
        // own exception. Both ends are allowed: for reference_hz 0 passes, and -1 gives "must be a
        // number from 0 to 1e+09".
        if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < least ||
            value.get<double>() > most) {
            fail(key, fmt::format("must be a number from {:g} to {:g}", least, most));
        }
        return value.get<double>();
    }

    std::pair<double, double> pair(const json& value, const std::string& key, const char* shape) const {
        // Shape comes before range, so a list of three values gets a message showing the form
        // wanted.
        if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) {
            fail(key, fmt::format("must be {}", shape));
        }
        return {number(value[0], key, -1e9, 1e9), number(value[1], key, -1e9, 1e9)};
    }

    // The setting `row` from the table when it is there (under its name or
    // its old one, not both), read from the text its option would get.
    void read_setting(const json& table, const measure::ResponseSettingRow& row,
                      measure::ResponseSettingsLayer& settings) const {
        // Giving a setting under both names is refused even when the values agree, so neither
        // silently wins. Later messages use the name found in the plan.
        const bool underOld = !row.oldKey.empty() && table.contains(std::string(row.oldKey));
        if (underOld && table.contains(std::string(row.key))) {
            fail("", fmt::format("{} and {} are one setting: give {}", row.oldKey, row.key, row.key));
        }
        const std::string key(underOld ? row.oldKey : row.key);
        if (!table.contains(key)) {
            return;
        }
        const std::optional<std::string> text = plan_value_text(table[key], row.kind);
        if (!text) {
            fail(key, std::string(plan_value_shape(row.kind)));
        }
        // Tested before the text is read and filled in, so `settings` never receives a refused
        // value.
        if (const std::string problem = measure::setting_problem(row, *text); !problem.empty()) {
            fail(key, problem);
        }
        row.fill(settings, measure::read_setting(row, *text));
    }

    // A missing key and an empty list both give an empty curve. Points keep the plan's order and
    // are not sorted here; a bad second point of `upper` is named upper[1], counted from 0.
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

    // Which stimulus keys go together.
    void check_stimulus_keys(const json& table) const {
        // Only the presence of keys is looked at, so a misplaced key is reported as such even when
        // its value is wrong too.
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
        }
        if (steps) {
            for (const char* key : {"resolution", "smoothing"}) {
                if (table.contains(key)) {
                    fail(key, "goes with sweep: a stepped sine's points are its steps");
                }
            }
        }
    }

    // Lead, tail and level go into the sweep's parameters first, whichever stimulus is given, and
    // are copied to the steps at the end. With steps and a lead of 0.5, s.lead_seconds becomes 0.5
    // and p.lead_seconds takes it from there; with no lead, the steps get the sweep's default.
    // Without either stimulus the kind stays as it was.
    static void set_stimulus(const measure::ResponseSettingsLayer& settings, StimulusOptions& stimulus) {
        measure::SweepParameters& s = stimulus.sweep;
        s.lead_seconds = settings.leadSeconds.value_or(s.lead_seconds);
        s.tail_seconds = settings.tailSeconds.value_or(s.tail_seconds);
        s.level_dbfs = settings.levelDbfs.value_or(s.level_dbfs);
        if (settings.sweepHz) {
            stimulus.kind = StimulusKind::Sweep;
            std::tie(s.f1_hz, s.f2_hz) = *settings.sweepHz;
            s.seconds = settings.seconds.value_or(s.seconds);
            return;
        }
        if (!settings.stepsHz) {
            return;
        }
        stimulus.kind = StimulusKind::Steps;
        measure::StepParameters& p = stimulus.steps;
        std::tie(p.f1_hz, p.f2_hz) = *settings.stepsHz;
        p.per_octave = settings.perOctave.value_or(p.per_octave);
        p.step_seconds = settings.stepSeconds.value_or(p.step_seconds);
        p.settle_seconds = settings.settleSeconds.value_or(p.settle_seconds);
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

}  // namespace toneprobe::cli
