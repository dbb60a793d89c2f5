/*
 * Declares the command line of `response` and turns what was parsed into a ResponseOptions. CLI11
 * writes the plain values into the options object while parsing; a finishing step then derives
 * what no single option holds, such as the output format and the arguments kept for judging again,
 * and refuses combinations the parser lets through. That step is handed back inside the Subcommand
 * as a callback and must run after parsing, since it reads option counts. Registration and checks
 * shared with `limits` sit in their own pair of functions, whose messages take the subcommand's
 * name from the app.
 */
#include "response_command_line.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "command_line_options.hpp"
#include "reasons.hpp"
#include "response_plan.hpp"
#include "setting_values.hpp"
#include "stimulus_command_line.hpp"
#include "subcommands.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

std::string response_footer() {
    std::string text =
        "Finds the stimulus in each recording (no sync signal needed), corrects the clock drift between player "
        "and recorder (a sweep's), and reads the path's response, phase and harmonic distortion on a "
        "log-frequency grid (a stepped sine: at its steps, each judged as analyze judges a frame). "
        "Without a plan only the guards judge (silent, clipped, no_sweep); a plan's [response] table adds the "
        "mask: upper and lower curves (absolute, or floating at reference_hz or by the best fit within "
        "fit_hz), THD and HOHD limit curves and the polarity. Exit status: 0 every recording passes, 1 a check "
        "failed, 2 a usage or input error; with several recordings, the worst of them.\n\n"
        "Reasons a response fails for:\n";
    for (const measure::ReasonInfo& info : measure::kReasons) {
        // Silent and Clipped are picked by name, and everything from NoSweep on counts as a
        // response reason. The test therefore leans on the order of the enumeration: inserting or
        // moving a reason there changes this help text.
        if (info.reason == measure::Reason::Silent || info.reason == measure::Reason::Clipped ||
            info.reason >= measure::Reason::NoSweep) {
            text += fmt::format("  {:<20} {}\n", info.name, info.meaning);
        }
    }
    return text;
}

void finish_response(const CLI::App& response, ResponseOptions& options);

}  // namespace

void add_recording_options(CLI::App& app, ResponseOptions& options) {
    app.add_option("files", options.files, "Recordings (WAV, FLAC, ...; - for standard input)")
        ->type_name("REC...")
        ->required();
    app.add_flag("--convert", options.open.convert,
                  "Convert encodings other than 16-bit PCM (float, 24/32-bit, 8-bit, ...) to 16 bits");
    app.add_flag("--allow-truncated", options.open.allow_truncated,
                  "Judge what a WAV data chunk cut short holds, with a note, instead of refusing it");
    app.add_option("--channel", options.channel, "The channel of each recording to judge, from 0")
        ->type_name("N")
        ->check(whole_number(measure::kChannelIndexRange))
        ->capture_default_str();
    add_stimulus_options(app, options.stimulus, StimulusCommand::Response);
    app.add_option("--plan", options.planPath,
                   "Test plan (TOML, or JSON when named .json) whose [response] table gives the mask, and the "
                   "stimulus when --sweep and --steps are not given")
        ->type_name("FILE");
    add_response_setting(app, "resolution", options.resolutionPerOctave);
    add_response_setting(app, "smoothing", options.smoothingPerOctave);
    add_response_setting(app, "min_level_dbfs", options.minLevelDbfs);
}

Subcommand add_response_command(CLI::App& tool, ResponseOptions& options) {
    CLI::App* response = tool.add_subcommand(
        "response", "Judge recordings of a sweep or a stepped sine: frequency response, phase, distortion and "
                    "polarity against a limit mask");
    add_recording_options(*response, options);
    auto* json = response->add_flag("--json")->description("Print one JSON document");
    auto* jsonl = response->add_flag("--jsonl")->description("Print JSON Lines: each point a line, then each verdict");
    auto* csv = response->add_flag("--csv")->description("Print CSV, one row a point");
    // CLI11 records an exclusion on both options, so three calls cover the three pairs, whichever
    // flag comes first.
    json->excludes(csv)->excludes(jsonl);
    jsonl->excludes(csv);
    response
        ->add_option("--plot", options.plotPath,
                     "Write an SVG picture of the response with its mask, and THD and HOHD (one recording only)")
        ->type_name("FILE.svg");
    add_store_options(*response, options.store);
    response->footer(response_footer());
    // The callback holds `response` by pointer, owned by the tool's app, and `options` by
    // reference, so the caller must keep both alive until it has run.
    return {response, [response, &options] { finish_response(*response, options); }};
}

void finish_recording_options(const CLI::App& app, ResponseOptions& options) {
    finish_stimulus(app, options.stimulus, StimulusCommand::Response);
    // A kind of None is accepted as long as a plan is named; whether that plan holds a stimulus is
    // not looked at here. The stimulus is finished first because this test and the next read its
    // kind.
    if (options.stimulus.kind == StimulusKind::None && options.planPath.empty()) {
        throw ToolError(fmt::format(
            "{}: give the stimulus the recordings hold: --sweep F1:F2 (with --seconds), --steps F1:F2, or a "
            "--plan whose [response] table names it",
            app.get_name()));
    }
    if (options.stimulus.kind == StimulusKind::Steps && (options.resolutionPerOctave || options.smoothingPerOctave)) {
        throw ToolError(fmt::format("{}: --resolution and --smoothing go with --sweep: a stepped sine's points are "
                                    "its steps",
                                    app.get_name()));
    }
    // The first reading uses standard input up, so a second "-" would have nothing left to judge.
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
        throw ToolError(fmt::format("{}: standard input (-) can be read only once", app.get_name()));
    }
}

namespace {

// What a stored run keeps of how its recording was judged, so that
// `recheck` can judge it again: the options that change a point or a
// verdict, as given (the plan is kept beside them).
std::vector<std::string> judging_arguments(const CLI::App& response) {
    // Each valued option becomes one NAME=VALUE string, as in --sweep=20:20000, so a value with a
    // leading minus, as in --level-dbfs=-6, stays attached to its option. The results are the
    // texts typed, not parsed numbers, and an option not given has none, so defaults are not
    // recorded. A new option that changes a verdict must join these lists, or judging again would
    // run without it.
    std::vector<std::string> arguments;
    for (const char* flag : {"--convert", "--allow-truncated"}) {
        if (response.get_option(flag)->count() > 0) {
            arguments.emplace_back(flag);
        }
    }
    for (const char* name : {"--channel", "--sweep", "--seconds", "--steps", "--per-octave", "--step-seconds",
                             "--settle", "--lead", "--tail", "--level-dbfs", "--resolution", "--smoothing",
                             "--min-level-dbfs"}) {
        // Looked up without throwing, so a name the subcommand lacks is skipped; the two flags
        // above must exist, as get_option throws otherwise.
        if (const CLI::Option* option = response.get_option_no_throw(name)) {
            for (const std::string& value : option->results()) {
                arguments.push_back(fmt::format("{}={}", name, value));
            }
        }
    }
    return arguments;
}

void finish_response(const CLI::App& response, ResponseOptions& options) {
    options.judgingArguments = judging_arguments(response);
    const auto given = [&](const char* name) { return response.get_option(name)->count() > 0; };
    // At most one of the three can be given, since they exclude one another, so the order of these
    // tests decides nothing.
    options.output = given("--json")    ? OutputFormat::Json
                     : given("--jsonl") ? OutputFormat::Jsonl
                     : given("--csv")   ? OutputFormat::Csv
                                        : OutputFormat::Text;
    finish_recording_options(response, options);
    if (options.plotPath == "-") {
        throw ToolError("response: --plot needs a file name; standard output carries the report");
    }
    if (!options.plotPath.empty() && options.files.size() > 1) {
        throw ToolError("response: --plot pictures one recording; give one file");
    }
}

}  // namespace

}  // namespace toneprobe::cli
