/*
 * Builds the options that several commands share. Tables of settings drive most of it: a row gives
 * an option its names, help, check and reader, and the parsed value lands in the caller's
 * SettingsLayer. Callbacks refer to that layer, so it must outlive the parse. Checks that need
 * more than one value come after parsing, when the given options can also be turned back into
 * arguments.
 */
#include "command_line_options.hpp"

#include <algorithm>
#include <vector>

#include "channel_choice.hpp"
#include "display_text.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {

// `range` is captured by value because the validator outlives this call. An empty string returned
// means the text is good.
CLI::Validator whole_number(measure::WholeRange range) {
    return CLI::Validator([range](std::string& text) { return measure::whole_number_problem(text, range); }, "");
}

CLI::Validator whole_number(std::uint64_t least, std::uint64_t most) {
    return whole_number(measure::WholeRange{least, most});
}

CLI::Validator real_number(measure::NumberRange range) {
    return CLI::Validator([range](std::string& text) { return measure::number_problem(text, range); }, "");
}

CLI::Validator real_number(double least, double most, bool includeLeast) {
    return real_number(measure::NumberRange{least, most, includeLeast});
}

void add_channel_option(CLI::App& app, SettingsLayer& layer) {
    app.add_option_function<std::string>(
           "--channel", [&layer](const std::string& text) { layer.channels = measure::read_channel_choice(text); },
           "Channel to analyse, from 0; several, comma-separated; or all (default 0)")
        ->type_name("N[,N...]|all")
        ->check(CLI::Validator([](std::string& text) { return measure::channel_choice_problem(text); }, ""));
}

namespace {

// Both callbacks keep `row` and `layer` by reference, so the table's rows must stay where they are
// until parsing is over. A row with addPerChannel splits its argument at commas, so `1,2` makes
// two calls in that order; any other row takes one text. CLI11 runs the check before the callback,
// so read_setting gets only text that setting_problem has passed.
CLI::Option* add_setting(CLI::App& app, const measure::SettingRow& row, const std::string& names,
                         SettingsLayer& layer) {
    const std::string help(row.help);
    const CLI::Validator valid([&row](std::string& text) { return measure::setting_problem(row, text); }, "");
    CLI::Option* option = nullptr;
    if (row.addPerChannel != nullptr) {
        option = app.add_option_function<std::vector<std::string>>(
                        names,
                        [&row, &layer](const std::vector<std::string>& texts) {
                            for (const std::string& text : texts) {
                                row.addPerChannel(layer, measure::read_setting(row, text));
                            }
                        },
                        help)
                     ->delimiter(',');
    } else {
        option = app.add_option_function<std::string>(
            names,
            [&row, &layer](const std::string& text) { row.fill(layer, layer.limits, measure::read_setting(row, text)); },
            help);
    }
    return option->type_name(std::string(row.typeName))->check(valid);
}

// The setting's option, under its old name too.
void add_setting(CLI::App& app, const measure::SettingRow& row, SettingsLayer& layer) {
    add_setting(app, row, row.oldFlag.empty() ? std::string(row.flag) : fmt::format("{},{}", row.flag, row.oldFlag),
                layer);
}

}  // namespace

void add_settings(CLI::App& app, std::initializer_list<measure::SettingScope> scopes, SettingsLayer& layer) {
    const auto wanted = [&](const measure::SettingRow& row) {
        return std::find(scopes.begin(), scopes.end(), row.scope) != scopes.end();
    };
    for (const measure::SettingRow& row : measure::settings_table()) {
        if (wanted(row)) {
            add_setting(app, row, layer);
        }
    }
    // A second pass, because needs() throws for an option that is not there yet; this way the
    // table's order does not matter. The needed row must be in `scopes` or already on `app`.
    for (const measure::SettingRow& row : measure::settings_table()) {
        if (wanted(row) && !row.needs.empty()) {
            app.get_option(std::string(row.flag))->needs(std::string(measure::find_setting(row.needs)->flag));
        }
    }
}

void add_checks(CLI::App& app, SettingsLayer& layer) {
    add_settings(app, {measure::SettingScope::Limit, measure::SettingScope::Verdict}, layer);
}

// Call this after parsing: each value was checked alone, and two good values can still disagree.
void finish_checks(const CLI::App& app, const SettingsLayer& layer) {
    if (const std::string problem = measure::limits_problem(layer.limits, measure::setting_flag); !problem.empty()) {
        throw ToolError(fmt::format("{}: {}", app.get_name(), problem));
    }
}

// results() has one entry per value, so an option split at commas comes back as several arguments:
// `1,2` gives --NAME=1 and --NAME=2, while --channel 0,1 stays --channel=0,1. An option not given
// adds nothing; one that `app` lacks makes get_option throw.
void add_given_values(const CLI::App& app, std::initializer_list<std::string_view> names,
                      std::vector<std::string>& arguments) {
    for (const std::string_view name : names) {
        for (const std::string& value : app.get_option(std::string(name))->results()) {
            arguments.push_back(fmt::format("{}={}", name, value));
        }
    }
}

// `app` must already have the channel option and the checks, or get_option throws.
void add_given_checks(const CLI::App& app, std::vector<std::string>& arguments) {
    add_given_values(app, {"--channel"}, arguments);
    for (const measure::SettingRow& row : measure::settings_table()) {
        if (row.scope == measure::SettingScope::Limit || row.scope == measure::SettingScope::Verdict) {
            add_given_values(app, {row.flag}, arguments);
        }
    }
}

// `key` must be in the table, as the pointer is dereferenced unchecked.
const measure::ResponseSettingRow& response_setting(std::string_view key) {
    return *measure::find_response_setting(key);
}

std::string option_names(const measure::ResponseSettingRow& row) {
    return row.oldFlag.empty() ? std::string(row.flag) : fmt::format("{},{}", row.flag, row.oldFlag);
}

// check() only judges the text, whereas transform() lets the validator rewrite it: 1/3 of an
// octave becomes `3`, which CLI11 can convert to a whole number.
void check_response_setting(CLI::Option& option, const measure::ResponseSettingRow& row) {
    if (row.kind == measure::SettingKind::OctaveFraction) {
        option.transform(CLI::Validator(
            [&row](std::string& text) {
                std::string problem = measure::setting_problem(row, text);
                if (problem.empty()) {
                    text = std::to_string(std::get<std::uint64_t>(measure::read_setting(row, text)));
                }
                return problem;
            },
            ""));
        return;
    }
    option.check(CLI::Validator([&row](std::string& text) { return measure::setting_problem(row, text); }, ""));
}

void add_plan_option(CLI::App& app, std::string& planPath) {
    app.add_option("--plan", planPath,
                   "Test plan (TOML, or JSON when named .json) with per-device limits and per-channel tones; the "
                   "options given here override it")
        ->type_name("FILE");
}

void add_output_flags(CLI::App& app, OutputFlags& flags) {
    auto* json = app.add_flag("--json", flags.json, "Print one JSON document, written as the frames come");
    auto* jsonl = app.add_flag("--jsonl", flags.jsonl, "Print JSON Lines: one object a line, for streams");
    auto* csv = app.add_flag("--csv", flags.csv, "Print CSV, one row a frame");
    // excludes() works both ways, so these three calls cover the three pairs.
    json->excludes(csv)->excludes(jsonl);
    jsonl->excludes(csv);
}

OutputFormat output_format(const OutputFlags& flags) {
    return flags.json    ? OutputFormat::Json
           : flags.jsonl ? OutputFormat::Jsonl
           : flags.csv   ? OutputFormat::Csv
                         : OutputFormat::Text;
}

// Compares `since` with the shape place by place: a '0' takes any digit, anything else must match
// exactly. 2026-12 passes as a prefix; 2026/12 fails at index 4, where '-' is due. The length test
// comes first so that shape[i] stays in range. An empty `since` passes.
void check_since(std::string_view command, const std::string& since) {
    const std::string shape = "0000-00-00T00:00:00.000Z";
    bool valid = !since.empty() && since.size() <= shape.size();
    for (std::size_t i = 0; valid && i < since.size(); ++i) {
        valid = shape[i] == '0' ? since[i] >= '0' && since[i] <= '9' : since[i] == shape[i];
    }
    if (!since.empty() && !valid) {
        throw ToolError(fmt::format("{}: --since '{}' is not a UTC time such as 2026-12-25 or 2026-12-25T14:00",
                                    command, escape_name(since)));
    }
}

}  // namespace toneprobe::cli
