#include "command_line_options.hpp"

#include "tool_error.hpp"

namespace toneprobe::cli {

using measure::parse_level_range;
using measure::parse_requirement;
using measure::parse_tolerance;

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

void add_channel_option(CLI::App& app, CheckValues& values) {
    app.add_option("--channel", values.channel, "Channel to analyse, from 0, or all (default 0)")
        ->type_name("N|all")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (text == "all") {
                    return {};
                }
                return whole_number(measure::kChannelIndexRange)(text);
            },
            ""));
}

void add_checks(CLI::App& app, CheckValues& values) {
    app.add_option("--expect", values.expect,
                   "Expected frequency in Hz, for FreqCheck (within 5%); several, comma-separated: one per "
                   "analysed channel")
        ->type_name("HZ[,HZ...]")
        ->delimiter(',')
        ->check(whole_number(measure::kExpectHzRange));
    app.add_option("--tolerance", values.tolerance,
                   "Also require the refined frequency within this of --expect: Hz, or a percentage")
        ->type_name("HZ|N%")
        ->check(parsed_by(parse_tolerance, measure::kToleranceWords))
        ->needs("--expect");
    auto* low =
        app.add_option("--low", values.low, "Lower power limit: with --high adds MagnitudeCheck (power units below)")
            ->type_name("P")
            ->check(whole_number(measure::kPowerLimitRange));
    auto* high = app.add_option("--high", values.high, "Upper power limit for MagnitudeCheck")
                     ->type_name("P")
                     ->check(whole_number(measure::kPowerLimitRange));
    low->needs(high);
    high->needs(low);
    app.add_option("--max-thd-db", values.maxThdDb, "Fail frames whose THD is above this, in dB (e.g. -40)")
        ->type_name("DB")
        ->check(real_number(measure::kDecibelLimitRange));
    app.add_option("--min-snr-db", values.minSnrDb, "Fail frames whose SNR is below this, in dB")
        ->type_name("DB")
        ->check(real_number(measure::kDecibelLimitRange));
    app.add_option("--level-dbfs", values.levelRange, "Fail frames whose level is outside MIN:MAX dBFS")
        ->type_name("MIN:MAX")
        ->check(parsed_by(parse_level_range, measure::kLevelRangeWords));
    app.add_option("--min-level", values.minLevel, "Frames below this level are silent (default -60 dBFS)")
        ->type_name("DBFS")
        ->check(real_number(measure::kDecibelLimitRange));
    app.add_option("--require", values.require, "Frames that must pass for a file to pass: all, or a percentage")
        ->type_name("all|N%")
        ->check(parsed_by(parse_requirement, measure::kRequirementWords));
}

void finish_checks(const CLI::App& app, SettingsLayer& layer, const CheckValues& values) {
    const auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
    if (given("--channel")) {
        layer.channels = values.channel == "all"
                             ? ChannelChoice{.all = true, .list = {}}
                             : ChannelChoice{.all = false, .list = {static_cast<unsigned>(std::stoul(values.channel))}};
    }
    layer.expectPerChannel = values.expect;
    if (given("--tolerance")) {
        layer.limits.tolerance = parse_tolerance(values.tolerance);
    }
    if (given("--low")) {
        if (!measure::power_limits_problem(values.low, values.high).empty()) {
            throw ToolError(fmt::format("{}: --low {} must be below --high {}", app.get_name(), values.low, values.high));
        }
        layer.limits.low = values.low;
        layer.limits.high = values.high;
    }
    if (given("--max-thd-db")) {
        layer.limits.maxThdDb = values.maxThdDb;
    }
    if (given("--min-snr-db")) {
        layer.limits.minSnrDb = values.minSnrDb;
    }
    if (given("--min-level")) {
        layer.limits.minLevelDbfs = values.minLevel;
    }
    if (given("--level-dbfs")) {
        const auto range = parse_level_range(values.levelRange);
        layer.limits.levelMinDbfs = range->first;
        layer.limits.levelMaxDbfs = range->second;
    }
    if (given("--require")) {
        layer.requirement = parse_requirement(values.require);
    }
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
    json->excludes(csv)->excludes(jsonl);
    jsonl->excludes(csv);
}

OutputFormat output_format(const OutputFlags& flags) {
    return flags.json    ? OutputFormat::Json
           : flags.jsonl ? OutputFormat::Jsonl
           : flags.csv   ? OutputFormat::Csv
                         : OutputFormat::Text;
}

}  // namespace toneprobe::cli
