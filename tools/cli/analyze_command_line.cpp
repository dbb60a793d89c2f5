/*
 * Declares the analyze subcommand with CLI11 and turns what was parsed into AnalyzeOptions. It
 * works in two stages: add_analyze binds options to fields that CLI11 fills while parsing, and the
 * callback returned with the subcommand then runs finish_analyze for what depends on several
 * options together. Because CLI11 keeps references to those fields, both the options record and
 * the temporary values must outlive the parsing. Options that also exist in a plan go into the
 * command line's own layer, to be merged with the plan later.
 */
#include "analyze_options.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "command_line_options.hpp"
#include "reasons.hpp"
#include "subcommands.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// The upper end --jobs is checked against, which bounds the threads one run can start.
constexpr unsigned kMaxJobs = 256;

// What --help says after the options of analyze.
std::string analyze_footer() {
    std::string text =
        "Each frame is 4096 samples of one channel. It passes when every check asked for passes and no guard "
        "fires (silent, clipped and no_tone are always on). A file passes when its frames do (--require). "
        "Exit status: 0 every file passes, 1 a check failed, 2 a usage or input error; with several files, "
        "the worst of them.\n\n"
        "Power units (--low, --high and the powers printed): the library's integer bin powers; each bin's "
        "real and imaginary parts are rounded, divided by 4096 (rounding down) and squared and summed. A "
        "1 kHz tone of amplitude 10000 at 48 kHz has a fundamental power of about 5.4 million; a factor of "
        "10 in power is 10 dB. MagnitudeCheck passes when low < fundamental power < high and both harmonics "
        "are more than 40 dB (a factor 10000) weaker.\n\n"
        "Reasons a frame or file fails for:\n";
    // Built from the table of reasons, so a reason added there appears in the help by itself.
    // Names are padded to 20 columns; a longer one pushes its meaning to the right.
    for (const measure::ReasonInfo& info : measure::kReasons) {
        text += fmt::format("  {:<20} {}\n", info.name, info.meaning);
    }
    return text;
}

// What CLI11 fills before finish_analyze turns it into the options.
struct AnalyzeValues {
    // These fields have no direct counterpart in AnalyzeOptions: the output flags are reduced to
    // one format, and the three raw values become one RawFormat. The zeros for rate and channels
    // are only placeholders, never used as a format unless the options were really given.
    OutputFlags output;
    std::uint32_t rawRate = 0;
    unsigned rawChannels = 0;
    bool raw = false;
};

void add_analyze(CLI::App& app, AnalyzeOptions& options, AnalyzeValues& values) {
    app.add_option("files", options.files,
                   "Audio files to check (WAV, FLAC and the other formats libsndfile reads; - for standard "
                   "input). Without one a built-in 1 kHz test tone at 48000 Hz is checked")
        ->type_name("FILE...");
    app.add_flag("--raw", values.raw, "The input is headerless 16-bit little-endian PCM (needs --rate, --channels)");
    auto* rate = app.add_option("--rate", values.rawRate, "Sample rate of --raw input in Hz")
                     ->type_name("R")
                     ->check(whole_number(measure::kSampleRateRange));
    auto* channels = app.add_option("--channels", values.rawChannels, "Channels of --raw input, interleaved")
                         ->type_name("C")
                         ->check(whole_number(measure::kChannelCountRange));
    // CLI11 looks the name up at once and throws if it is unknown, so --raw has to be added before
    // these two lines. The dependency runs one way only; that --raw in turn needs both of them is
    // checked in finish_analyze.
    rate->needs("--raw");
    channels->needs("--raw");
    app.add_flag("--convert", options.open.convert,
                 "Convert encodings other than 16-bit PCM (float, 24/32-bit, 8-bit, ...) to 16 bits");
    app.add_flag("--allow-truncated", options.open.allow_truncated,
                 "Analyse what a WAV data chunk cut short holds, with a note, instead of refusing it");
    // The command line's values are kept apart in options.given. What is not given stays empty
    // there, which lets a plan's value show through when the layers are merged.
    add_channel_option(app, options.given);
    add_settings(app, {measure::SettingScope::Selection}, options.given);
    add_checks(app, options.given);
    add_plan_option(app, options.planPath);
    add_output_flags(app, values.output);
    add_store_options(app, options.store);
    app.add_flag("--glitches", options.glitches,
                 "Also look for glitches and dropouts in each analysed channel's steady tone (runs of zeros, gaps, "
                 "amplitude drops, phase jumps, clicks), timed to 1 ms and written as found; any one fails the file "
                 "(reason glitch), and so does a channel without a steady tone to search (no_glitch_search)");
    auto* plot = app.add_option("--plot", options.plotPath,
                                "Write an SVG picture of one frame's power spectrum (one input only)")
                     ->type_name("FILE.svg");
    // capture_default_str reads the bound field at this moment, so the help shows the initial
    // value from AnalyzeOptions, here 0. The same holds for the save limit (100) and the jobs (1).
    // Giving the frame without --plot is a usage error.
    app.add_option("--plot-frame", options.plotFrame, "Frame to picture, counted from 0 among those analysed")
        ->type_name("N")
        ->check(whole_number(0, kMaxU64))
        ->needs(plot)
        ->capture_default_str();
    auto* save = app.add_option("--save-failures", options.saveDir,
                                "Keep each failing frame's audio (WAV), spectrum (SVG) and JSON in DIR")
                     ->type_name("DIR");
    // The range starts at 1, so keeping no frames is expressed by leaving out --save-failures, not
    // by a limit of 0.
    app.add_option("--save-limit", options.saveLimit, "Failing frames kept per file by --save-failures")
        ->type_name("N")
        ->check(whole_number(1, kMaxU64))
        ->needs(save)
        ->capture_default_str();
    app.add_option("-j,--jobs", options.jobs, "Files analysed at once")
        ->type_name("N")
        ->check(whole_number(1, kMaxJobs))
        ->capture_default_str();
    app.footer(analyze_footer());
}

// The options that change what the frames measure or how they are judged,
// as given; every other one changes only where the results go.
std::vector<std::string> judging_arguments(const CLI::App& analyze) {
    std::vector<std::string> arguments;
    // The count tells an option that was given from one left at its default. The flags come first
    // whatever order they were typed in, and are stored by name alone. get_option throws for a
    // name that was not registered, so these must match the ones in add_analyze.
    for (const char* flag : {"--raw", "--convert", "--allow-truncated", "--glitches"}) {
        if (analyze.get_option(flag)->count() > 0) {
            arguments.emplace_back(flag);
        }
    }
    // A new option that affects measuring or judging has to be added to one of these lists, or a
    // stored run would lack it when judged again.
    add_given_values(analyze, {"--rate", "--channels", "--offset", "--skip", "--hop", "--frames"}, arguments);
    add_given_checks(analyze, arguments);
    return arguments;
}

// The raw format and the checks across options, once CLI11 has filled the option record.
void finish_analyze(const CLI::App& analyze, AnalyzeOptions& options, const AnalyzeValues& values) {
    // Asks whether the option appeared, not what it holds, so no value has to be reserved to mean
    // "not given".
    const auto given = [&](const char* name) { return analyze.get_option(name)->count() > 0; };
    finish_checks(analyze, options.given);
    options.judgingArguments = judging_arguments(analyze);
    if (values.raw) {
        // Headerless data carries neither its rate nor its channel count, so one of the two is not
        // enough.
        if (!given("--rate") || !given("--channels")) {
            throw ToolError("analyze: --raw needs --rate and --channels");
        }
        // Filled in only with --raw; otherwise options.open.raw is left as it was.
        options.open.raw = sources::RawFormat{.sample_rate = values.rawRate, .channels = values.rawChannels};
    }
    options.output = output_format(values.output);
    if (options.plotPath == "-") {
        throw ToolError("analyze: --plot needs a file name; standard output carries the report");
    }
    // There is one picture path, so several inputs would compete for it. No file at all passes
    // this check, so the built-in tone can be pictured.
    if (!options.plotPath.empty() && options.files.size() > 1) {
        throw ToolError("analyze: --plot pictures a frame of one input; give one file");
    }
    // The stream cannot be rewound for a second reader. A single "-" among ordinary files is
    // accepted.
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
        throw ToolError("analyze: standard input (-) can be read only once");
    }
}

}  // namespace

Subcommand add_analyze_command(CLI::App& tool, AnalyzeOptions& options) {
    CLI::App* analyze =
        tool.add_subcommand("analyze",
                            "Analyse 4096-sample frames: the library's results, level, THD, SNR, refined frequency and "
                            "verdicts with reasons");
    // CLI11 holds references into this object and fills it after this function has returned. The
    // callback's copy of the pointer keeps it alive until then; options is captured by reference,
    // so the caller must keep that one alive.
    auto values = std::make_shared<AnalyzeValues>();
    add_analyze(*analyze, options, *values);
    return {analyze, [analyze, &options, values] { finish_analyze(*analyze, options, *values); }};
}

}  // namespace toneprobe::cli
