// The pieces of the command line that several commands share: validators
// that say what an option takes, the channel option, the checks a frame is
// judged by, the test plan and the output flags.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "analysis_settings.hpp"
#include "output_format.hpp"
#include "response_settings_table.hpp"
#include "setting_values.hpp"
#include "settings_table.hpp"

namespace toneprobe::cli {

// A whole number in `range`.  The check runs on the text before CLI11
// converts it, so "abc", "-5" and "1.5" all get one message that says what
// the option takes.
CLI::Validator whole_number(measure::WholeRange range);
CLI::Validator whole_number(std::uint64_t least, std::uint64_t most);

// A finite number in `range`.
CLI::Validator real_number(measure::NumberRange range);
CLI::Validator real_number(double least, double most, bool includeLeast = false);

// A validator from a parse function: `what` says what the option takes.
template <typename Parse>
CLI::Validator parsed_by(Parse parse, std::string_view words) {
    const std::string what(words);
    return CLI::Validator(
        [parse, what](std::string& text) -> std::string {
            return parse(text) ? std::string() : fmt::format("'{}' is not {}", text, what);
        },
        "");
}

// --channel N[,N...]|all, into `layer`: a plan's `channels`, read by the
// layer's channel_choice.hpp.
void add_channel_option(CLI::App& app, SettingsLayer& layer);
// The settings table's options of `scopes`, in the table's order, each
// filling its field of `layer` as CLI11 reads it.
void add_settings(CLI::App& app, std::initializer_list<measure::SettingScope> scopes, SettingsLayer& layer);
// The checks a frame is judged by, as analyze, loopback and monitor take
// them: the table's limits and the requirement.
void add_checks(CLI::App& app, SettingsLayer& layer);
// Throws ToolError when the settings given disagree ("--low 9 must be below
// --high 5").
void finish_checks(const CLI::App& app, const SettingsLayer& layer);
// The channel and checks that were given, as arguments --NAME=VALUE (each
// as often as given): what a stored run keeps to be judged again.
void add_given_checks(const CLI::App& app, std::vector<std::string>& arguments);
// The same for the options `names` of `app`.
void add_given_values(const CLI::App& app, std::initializer_list<std::string_view> names,
                      std::vector<std::string>& arguments);

// The option of the response setting `key` (see response_settings_table.hpp),
// bound to `field`: named (under its old name too), explained (by `help`
// when the command does something else with it than `response` does) and
// checked by its row, and needing the option its row needs when `app` has
// it; a fraction of an octave is handed on to CLI11 as the whole number N
// of "1/N".
const measure::ResponseSettingRow& response_setting(std::string_view key);
std::string option_names(const measure::ResponseSettingRow& row);
void check_response_setting(CLI::Option& option, const measure::ResponseSettingRow& row);
template <typename T>
CLI::Option* add_response_setting(CLI::App& app, std::string_view key, T& field, std::string_view help = {}) {
    const measure::ResponseSettingRow& row = response_setting(key);
    CLI::Option* option = app.add_option(option_names(row), field, std::string(help.empty() ? row.help : help));
    option->type_name(std::string(row.typeName));
    check_response_setting(*option, row);
    if (!row.needs.empty()) {
        if (CLI::Option* needed = app.get_option_no_throw(std::string(response_setting(row.needs).flag))) {
            option->needs(needed);
        }
    }
    return option;
}

void add_plan_option(CLI::App& app, std::string& planPath);

struct OutputFlags {
    bool json = false;
    bool jsonl = false;
    bool csv = false;
};

// --json, --jsonl and --csv, one at most.
void add_output_flags(CLI::App& app, OutputFlags& flags);
OutputFormat output_format(const OutputFlags& flags);

// The store's filters (runs, report): throws ToolError, naming `command`,
// unless `since` is empty or a prefix of the store's UTC form (2026-12-25,
// 2026-12-25T14:00), so that text order is time order.
void check_since(std::string_view command, const std::string& since);

}  // namespace toneprobe::cli
