// The pieces of the command line that several commands share: validators
// that say what an option takes, the channel option, the checks a frame is
// judged by, the test plan and the output flags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "analysis_settings.hpp"
#include "output_format.hpp"
#include "setting_values.hpp"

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

// The channel and the checks as CLI11 fills them, before finish_checks
// copies the ones given into a settings layer.
struct CheckValues {
    std::string channel;
    std::vector<std::uint32_t> expect;
    std::string tolerance;
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    double maxThdDb = 0;
    double minSnrDb = 0;
    double minLevel = 0;
    std::string levelRange;
    std::string require;
};

// --channel N|all.
void add_channel_option(CLI::App& app, CheckValues& values);
// The checks a frame is judged by, as analyze, loopback and monitor take them.
void add_checks(CLI::App& app, CheckValues& values);
// Copies the channel and the checks that were given into `layer`; throws
// ToolError when --low is not below --high.
void finish_checks(const CLI::App& app, SettingsLayer& layer, const CheckValues& values);

void add_plan_option(CLI::App& app, std::string& planPath);

struct OutputFlags {
    bool json = false;
    bool jsonl = false;
    bool csv = false;
};

// --json, --jsonl and --csv, one at most.
void add_output_flags(CLI::App& app, OutputFlags& flags);
OutputFormat output_format(const OutputFlags& flags);

}  // namespace toneprobe::cli
