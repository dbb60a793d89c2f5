#include "command_line.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "diagnostics.hpp"
#include "display_text.hpp"
#include "figures.hpp"
#include "setting_values.hpp"
#include "limits_command_line.hpp"
#include "response_command_line.hpp"
#include "stimulus_command_line.hpp"
#include "reasons.hpp"
#include "store_options.hpp"
#include "tool_error.hpp"
#include "version.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr unsigned kMaxJobs = 256;

using measure::parse_level_range;
using measure::parse_number;
using measure::parse_requirement;
using measure::parse_tolerance;

// A whole number in `range`.  The check runs on the text before CLI11
// converts it, so "abc", "-5" and "1.5" all get one message that says what
// the option takes.
CLI::Validator whole_number(measure::WholeRange range) {
    return CLI::Validator([range](std::string& text) { return measure::whole_number_problem(text, range); }, "");
}

CLI::Validator whole_number(std::uint64_t least, std::uint64_t most) {
    return whole_number(measure::WholeRange{least, most});
}

// A finite number in `range`.
CLI::Validator real_number(measure::NumberRange range) {
    return CLI::Validator([range](std::string& text) { return measure::number_problem(text, range); }, "");
}

CLI::Validator real_number(double least, double most, bool includeLeast = false) {
    return real_number(measure::NumberRange{least, most, includeLeast});
}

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
    for (const measure::ReasonInfo& info : measure::kReasons) {
        text += fmt::format("  {:<20} {}\n", info.name, info.meaning);
    }
    return text;
}

// Values of the options that may be left out or need more than CLI11's
// conversion: CLI11 fills these, and parse_command_line copies only the
// ones given into the option records.
struct RawValues {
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
    std::uint64_t offset = 0;
    std::uint64_t hop = 0;
    std::uint64_t frames = 0;
    double skip = 0;
    std::uint32_t rawRate = 0;
    unsigned rawChannels = 0;
    bool raw = false;
    bool json = false;
    bool jsonl = false;
    bool csv = false;
    // generate
    std::vector<std::string> harmonics;
    double levelDbfs = 0;
    // loopback
    std::string spliceGap;
};

std::optional<Harmonic> parse_harmonic(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<double> number = parse_number(text.substr(0, colon));
    const std::optional<double> level = parse_number(text.substr(colon + 1));
    if (!number || !level || *number < 2 || *number > 100 || std::floor(*number) != *number || *level > 0 ||
        *level < -200) {
        return std::nullopt;
    }
    return Harmonic{.number = static_cast<unsigned>(*number), .levelDb = *level};
}

void add_channel_option(CLI::App& app, RawValues& values) {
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

// The checks a frame is judged by, as analyze, loopback and monitor take them.
void add_checks(CLI::App& app, RawValues& values) {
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

void add_plan_option(CLI::App& app, std::string& planPath) {
    app.add_option("--plan", planPath,
                   "Test plan (TOML, or JSON when named .json) with per-device limits and per-channel tones; the "
                   "options given here override it")
        ->type_name("FILE");
}

void add_output_flags(CLI::App& app, RawValues& values) {
    auto* json = app.add_flag("--json", values.json, "Print one JSON document, written as the frames come");
    auto* jsonl = app.add_flag("--jsonl", values.jsonl, "Print JSON Lines: one object a line, for streams");
    auto* csv = app.add_flag("--csv", values.csv, "Print CSV, one row a frame");
    json->excludes(csv)->excludes(jsonl);
    jsonl->excludes(csv);
}

void add_analyze(CLI::App& app, AnalyzeOptions& options, RawValues& values) {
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
    rate->needs("--raw");
    channels->needs("--raw");
    app.add_flag("--convert", options.open.convert,
                 "Convert encodings other than 16-bit PCM (float, 24/32-bit, 8-bit, ...) to 16 bits");
    app.add_flag("--allow-truncated", options.open.allow_truncated,
                 "Analyse what a WAV data chunk cut short holds, with a note, instead of refusing it");
    add_channel_option(app, values);
    app.add_option("--offset", values.offset, "First sample of the first frame (default 0)")
        ->type_name("SAMPLES")
        ->check(whole_number(measure::kOffsetRange));
    app.add_option("--skip", values.skip, "Seconds of settling time dropped before the first frame")
        ->type_name("SECONDS")
        ->check(real_number(measure::kSkipSecondsRange));
    app.add_option("--hop", values.hop, "Samples from one frame's start to the next (default 4096)")
        ->type_name("SAMPLES")
        ->check(whole_number(measure::kHopRange));
    app.add_option("--frames", values.frames, "Frames to analyse per channel (default: as many as come)")
        ->type_name("N")
        ->check(whole_number(measure::kFrameCountRange));
    add_checks(app, values);
    add_plan_option(app, options.planPath);
    add_output_flags(app, values);
    add_store_options(app, options.store);
    app.add_flag("--glitches", options.glitches,
                 "Also look for glitches and dropouts in each analysed channel's steady tone (runs of zeros, gaps, "
                 "amplitude drops, phase jumps, clicks), timed to 1 ms and written as found; any one fails the file "
                 "(reason glitch), and so does a channel without a steady tone to search (no_glitch_search)");
    auto* plot = app.add_option("--plot", options.plotPath,
                                "Write an SVG picture of one frame's power spectrum (one input only)")
                     ->type_name("FILE.svg");
    app.add_option("--plot-frame", options.plotFrame, "Frame to picture, counted from 0 among those analysed")
        ->type_name("N")
        ->check(whole_number(0, kMaxU64))
        ->needs(plot)
        ->capture_default_str();
    auto* save = app.add_option("--save-failures", options.saveDir,
                                "Keep each failing frame's audio (WAV), spectrum (SVG) and JSON in DIR")
                     ->type_name("DIR");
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

void add_generate(CLI::App& app, GenerateOptions& options, RawValues& values) {
    app.add_option("--freq", options.freqs,
                   "Tone frequency in Hz; several (comma-separated or repeated) give each channel its own")
        ->expected(1)
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("HZ")
        ->check(real_number(0, 1e9));
    auto* amplitude = app.add_option("--amplitude", options.amplitude, "Peak amplitude in 16-bit units")
                          ->type_name("A")
                          ->check(real_number(0, 32767.0, true))
                          ->capture_default_str();
    app.add_option("--level-dbfs", values.levelDbfs, "Tone level in dBFS instead of --amplitude (0 dBFS: peak 32768)")
        ->type_name("DBFS")
        ->check(real_number(-200, 0, true))
        ->excludes(amplitude);
    app.add_option("--harmonic", values.harmonics,
                   "Add harmonic N at DB relative to the tone (2:-40); repeat or comma-separate for more")
        ->type_name("N:DB")
        ->delimiter(',')
        ->check(parsed_by(parse_harmonic, "a harmonic N:DB with N from 2 to 100 and DB at most 0"));
    app.add_option("--noise-dbfs", options.noiseDbfs, "Add white Gaussian noise at this RMS level in dBFS")
        ->type_name("DBFS")
        ->check(real_number(-200, 0, true));
    app.add_option("--seed", options.seed, "Seed of the noise, for a repeatable signal")
        ->type_name("N")
        ->check(whole_number(0, kMaxU64))
        ->capture_default_str();
    app.add_option("--rate", options.rate, "Sample rate in Hz")
        ->type_name("R")
        ->check(whole_number(measure::kSampleRateRange))
        ->capture_default_str();
    app.add_option("--seconds", options.seconds, "Length in seconds")
        ->type_name("S")
        ->check(real_number(0, 1e7))
        ->capture_default_str();
    app.add_option("--channels", options.channels, "Number of channels (default: one per --freq)")
        ->type_name("C")
        ->check(whole_number(measure::kChannelCountRange));
    app.add_flag("--raw", options.raw, "Write headerless 16-bit little-endian PCM instead of WAV");
    app.add_option("out", options.out, "WAV file to write (- for standard output)")->type_name("OUT.wav")->required();
    add_stimulus_options(app, options.stimulus, StimulusCommand::Generate);
}

// Checks that involve more than one option, after CLI11 has parsed them.
void check_generate(const GenerateOptions& options, bool channelsGiven) {
    if (options.freqs.size() > 1 && channelsGiven && options.freqs.size() != options.channels) {
        throw ToolError(fmt::format("generate: {} frequencies for {} channels: give one, or one per channel",
                                    options.freqs.size(), options.channels));
    }
    for (const double hz : options.freqs) {
        if (hz >= options.rate / 2.0) {
            throw ToolError(fmt::format("generate: --freq {:g} is not below half the sample rate ({:g} Hz)", hz,
                                        options.rate / 2.0));
        }
    }
}

// Copies the channel and the checks that were given into `layer`.
void finish_checks(CLI::App& app, SettingsLayer& layer, const RawValues& values) {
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

OutputFormat output_format(const RawValues& values) {
    return values.json    ? OutputFormat::Json
           : values.jsonl ? OutputFormat::Jsonl
           : values.csv   ? OutputFormat::Csv
                          : OutputFormat::Text;
}

// Copies the analyze options that were given into the option record.
void finish_analyze(CLI::App& analyze, AnalyzeOptions& options, const RawValues& values) {
    const auto given = [&](const char* name) { return analyze.get_option(name)->count() > 0; };
    SettingsLayer& layer = options.given;
    finish_checks(analyze, layer, values);
    if (given("--offset")) {
        layer.offset = values.offset;
    }
    if (given("--skip")) {
        layer.skipSeconds = values.skip;
    }
    if (given("--hop")) {
        layer.hop = values.hop;
    }
    if (given("--frames")) {
        layer.frames = values.frames;
    }
    if (values.raw) {
        if (!given("--rate") || !given("--channels")) {
            throw ToolError("analyze: --raw needs --rate and --channels");
        }
        options.open.raw = sources::RawFormat{.sample_rate = values.rawRate, .channels = values.rawChannels};
    }
    options.output = output_format(values);
    if (options.plotPath == "-") {
        throw ToolError("analyze: --plot needs a file name; standard output carries the report");
    }
    if (!options.plotPath.empty() && options.files.size() > 1) {
        throw ToolError("analyze: --plot pictures a frame of one input; give one file");
    }
    if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
        throw ToolError("analyze: standard input (-) can be read only once");
    }
}

void finish_generate(CLI::App& generate, GenerateOptions& options, const RawValues& values) {
    const bool channelsGiven = generate.get_option("--channels")->count() > 0;
    finish_stimulus(generate, options.stimulus, StimulusCommand::Generate);
    if (options.freqs.empty() && options.stimulus.kind == StimulusKind::None) {
        throw ToolError("generate: give --freq for tones, or --sweep or --steps (see toneprobe generate --help)");
    }
    if (!channelsGiven) {
        options.channels = std::max(1u, static_cast<unsigned>(options.freqs.size()));
    }
    if (generate.get_option("--level-dbfs")->count() > 0) {
        options.amplitude = measure::kFullScale * std::pow(10.0, values.levelDbfs / 20.0);
    }
    for (const std::string& text : values.harmonics) {
        options.harmonics.push_back(*parse_harmonic(text));
    }
    check_generate(options, channelsGiven);
}

#ifdef TONEPROBE_HAVE_DEVICES
// --splice-gap SECONDS:MS: where in the tone, and for how long.
std::optional<std::pair<double, double>> parse_splice_gap(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<double> at = parse_number(text.substr(0, colon));
    const std::optional<double> ms = parse_number(text.substr(colon + 1));
    if (!at || !ms || *at < 0 || *ms <= 0) {
        return std::nullopt;
    }
    return std::pair{*at, *ms};
}

// The quietest tone loopback plays: a peak of half a 16-bit step, below
// which every sample of the tone rounds to 0.
constexpr double kQuietestToneDbfs = -96.0;
// Samples of tone (frames times channels) loopback holds: it keeps the
// stimulus and the recording in memory, 2 GiB each at most.
constexpr double kMaxLoopbackToneSamples = 1u << 30;

// The options `loopback` and `monitor` share.
void add_live(CLI::App& app, LiveOptions& options, RawValues& values, bool plays) {
    app.add_option("--input", options.input, "Input device: its index or part of its name (see toneprobe devices)")
        ->type_name("DEVICE");
    if (plays) {
        app.add_option("--output", options.output, "Output device: its index or part of its name")
            ->type_name("DEVICE");
    }
    app.add_option("--rate", options.rate, "Sample rate in Hz")
        ->type_name("R")
        ->check(whole_number(8000, 384000))
        ->capture_default_str();
    app.add_option("--channels", options.channels, plays ? "Channels played and recorded" : "Channels recorded")
        ->type_name("C")
        ->check(whole_number(1, 32))
        ->capture_default_str();
    app.add_option("--ring-frames", options.ringFrames,
                   "Sample frames the ring between the audio callback and the analysis holds (default: two "
                   "seconds); what does not fit is reported as the tool's own input overflow")
        ->type_name("N")
        ->check(whole_number(1, 1u << 26));
    add_channel_option(app, values);
    add_checks(app, values);
    add_plan_option(app, options.planPath);
    add_output_flags(app, values);
}

void add_loopback(CLI::App& app, LiveOptions& options, RawValues& values) {
    add_live(app, options, values, true);
    app.add_option("--freq", options.freqs,
                   "Tone to play in Hz; several, comma-separated: one per channel (default: --expect or the plan's "
                   "tones, else 1000)")
        ->delimiter(',')
        ->type_name("HZ")
        ->check(real_number(0, 1e6));
    app.add_option("--tone-dbfs", options.levelDbfs,
                   "Peak level of the tone in dBFS; the latency sequence plays at it too, but no quieter than one "
                   "16-bit step")
        ->type_name("DBFS")
        ->check(real_number(kQuietestToneDbfs, 0, true))
        ->capture_default_str();
    app.add_option("--seconds", options.seconds, "Length of the tone")
        ->type_name("S")
        ->check(real_number(0.1, 3600, true))
        ->capture_default_str();
    app.add_option("--settle", options.settleSeconds, "Seconds at the start of the tone left out of the frames")
        ->type_name("S")
        ->check(real_number(0, 60, true));
    app.add_option("--save", options.saveDir, "Keep the recording in DIR as a WAV file")->type_name("DIR");
    app.add_option("--splice-gap", values.spliceGap,
                   "Silence the played tone for MS milliseconds from SECONDS into it, to prove that the path and "
                   "the glitch detection see a dropout")
        ->type_name("SECONDS:MS")
        ->check(parsed_by(parse_splice_gap, "SECONDS:MS: a time from 0 and a length above 0"));
    app.footer(
        "Plays a maximum-length sequence, then the tone, while recording; the sequence gives the round-trip "
        "latency (latency_ms) by cross-correlation and where the tone starts in the recording. The tone's "
        "frames are judged as analyze judges a file, and its glitches are looked for (as analyze --glitches). "
        "Input overflows and output underflows of the tool's own stream are reported as such and end the run "
        "with status 2. Exit status: 0 pass, 1 a check failed or a glitch was found, 2 an error.");
}

void add_monitor(CLI::App& app, LiveOptions& options, RawValues& values) {
    add_live(app, options, values, false);
    options.seconds = 0;
    app.add_option("--seconds", options.seconds, "Stop after this many seconds (default: at Ctrl-C)")
        ->type_name("S")
        ->check(real_number(0, 1e7));
    app.footer(
        "Reports each 4096-sample frame as it is recorded, with a running tally, and the glitches of the "
        "tone the first frame holds, until Ctrl-C or --seconds. Exit status as analyze: 0 every frame passes, "
        "1 a frame failed or a glitch was found, 2 an error.");
}

void finish_live(CLI::App& app, LiveOptions& options, const RawValues& values) {
    finish_checks(app, options.given, values);
    options.output_format = output_format(values);
    if (options.output_format == OutputFormat::Csv) {
        throw ToolError(fmt::format("{}: --csv is for files; use --json or --jsonl", app.get_name()));
    }
    if (app.get_name() == "monitor" && options.output_format == OutputFormat::Json &&
        options.seconds == 0) {
        throw ToolError("monitor: --json is one document, written at the end; give --seconds or use --jsonl");
    }
    const double toneSamples = options.seconds * options.rate * options.channels;
    if (app.get_name() == "loopback" && toneSamples > kMaxLoopbackToneSamples) {
        throw ToolError(fmt::format("loopback: --seconds {:g} at {} Hz and {} channels is more tone than the {:.0f} "
                                    "samples loopback holds in memory; give at most {:g} s",
                                    options.seconds, options.rate, options.channels, kMaxLoopbackToneSamples,
                                    std::floor(kMaxLoopbackToneSamples / (options.rate * options.channels))));
    }
    if (!values.spliceGap.empty()) {
        const auto gap = parse_splice_gap(values.spliceGap);
        if (gap->first * 1000 + gap->second > options.seconds * 1000) {
            throw ToolError(fmt::format("{}: --splice-gap {} does not lie inside the {:g} s tone", app.get_name(),
                                        values.spliceGap, options.seconds));
        }
        options.gapAtSeconds = gap->first;
        options.gapMs = gap->second;
    }
    for (const double hz : options.freqs) {
        if (hz >= options.rate / 2.0) {
            throw ToolError(fmt::format("{}: --freq {:g} is not below half the sample rate ({:g} Hz)", app.get_name(),
                                        hz, options.rate / 2.0));
        }
    }
    if (options.freqs.size() > 1 && options.freqs.size() != options.channels) {
        throw ToolError(fmt::format("{}: {} frequencies for {} channels: give one, or one per channel",
                                    app.get_name(), options.freqs.size(), options.channels));
    }
}
#endif

// CLI11's messages can span lines; ours are one line each.
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv) {
    CommandLine result;
    CLI::App app{"Checks recorded tones in audio files with libtoneprobe.", "toneprobe"};
    app.set_version_flag("--version", "toneprobe " + version_string());
    app.require_subcommand(1);

    CLI::App* analyze =
        app.add_subcommand("analyze",
                           "Analyse 4096-sample frames: the library's results, level, THD, SNR, refined frequency and "
                           "verdicts with reasons");
    RawValues values;
    add_analyze(*analyze, result.analyze, values);
    CLI::App* generate =
        app.add_subcommand("generate", "Write a test signal (tones, harmonics, noise) as 16-bit PCM WAV or raw PCM");
    add_generate(*generate, result.generate, values);
    CLI::App* response = add_response_command(app, result.response);
    CLI::App* limits = add_limits_command(app, result.limits);
#ifdef TONEPROBE_HAVE_DEVICES
    CLI::App* devices = app.add_subcommand("devices", "List the audio devices: host API, channels, default rate");
    devices->add_flag("--json", result.devicesJson, "Print them as one JSON document");
    CLI::App* loopback = app.add_subcommand(
        "loopback", "Play a tone on an output device while recording an input device: latency, frames, glitches");
    add_loopback(*loopback, result.live, values);
    CLI::App* monitor =
        app.add_subcommand("monitor", "Record an input device and report each frame and glitch as it comes");
    add_monitor(*monitor, result.monitor, values);
#endif
    CLI::App* runs = app.add_subcommand("runs", "List the runs a store keeps, newest first");
    add_runs(*runs, result.runs, values.json, values.csv);
    CLI::App* storeCommand = app.add_subcommand("store", "Look after a store: sync delivers the spooled runs");
    storeCommand->require_subcommand(1);
    CLI::App* sync = storeCommand->add_subcommand("sync", "Deliver the runs that could not be stored, each once");
    add_store_sync(*sync, result.sync);
#ifdef TONEPROBE_HAVE_DEVICES
    const std::vector<CLI::App*> commands{analyze, generate, response, limits, devices, loopback, monitor, runs, storeCommand};
#else
    const std::vector<CLI::App*> commands{analyze, generate, response, limits, runs, storeCommand};
#endif

    // CLI11 would only say that a command is required.
    const std::string_view first = argc > 1 ? argv[1] : "";
    const bool known = std::any_of(commands.begin(), commands.end(), [&](CLI::App* c) { return c->get_name() == first; });
    if (argc > 1 && argv[1][0] != '-' && !known) {
        if (first == "devices" || first == "loopback" || first == "monitor") {
            report_error(fmt::format("{}: this toneprobe was built without PortAudio and Boost.Lockfree (Debian "
                                     "portaudio19-dev, libboost-dev): the live commands devices, loopback and "
                                     "monitor are absent; analyze and generate work",
                                     first));
        } else {
            report_error(fmt::format("'{}' is not a command: use {} (see toneprobe --help)", escape_name(argv[1]),
                                     commands.size() > 6
                                         ? "analyze, generate, response, limits, devices, loopback, monitor, runs "
                                           "or store"
                                         : "analyze, generate, response, limits, runs or store"));
        }
        result.exitStatus = kExitError;
        return result;
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            result.exitStatus = app.exit(error);  // --help, --version: printed on stdout
            return result;
        }
        const auto parsed = std::find_if(commands.begin(), commands.end(), [](CLI::App* c) { return c->parsed(); });
        const std::string name = sync->parsed()             ? "store sync"
                                 : parsed == commands.end() ? ""
                                                            : (*parsed)->get_name();
        const std::string where = name.empty() ? "" : name + ": ";
        const std::string help = name.empty() ? "toneprobe --help" : "toneprobe " + name + " --help";
        report_error(fmt::format("{}{} (see {})", where, one_line(error.what()), help));
        result.exitStatus = kExitError;
        return result;
    }

    if (runs->parsed()) {
        result.command = Command::Runs;
        result.runs.output = output_format(values);
        finish_runs(result.runs);
    } else if (sync->parsed()) {
        result.command = Command::StoreSync;
    } else if (generate->parsed()) {
        result.command = Command::Generate;
        finish_generate(*generate, result.generate, values);
    } else if (response->parsed()) {
        result.command = Command::Response;
        finish_response(*response, result.response);
    } else if (limits->parsed()) {
        result.command = Command::Limits;
        finish_limits(*limits, result.limits);
#ifdef TONEPROBE_HAVE_DEVICES
    } else if (devices->parsed()) {
        result.command = Command::Devices;
    } else if (loopback->parsed() || monitor->parsed()) {
        result.command = loopback->parsed() ? Command::Loopback : Command::Monitor;
        finish_live(loopback->parsed() ? *loopback : *monitor, loopback->parsed() ? result.live : result.monitor,
                    values);
#endif
    } else {
        finish_analyze(*analyze, result.analyze, values);
    }
    return result;
}

}  // namespace toneprobe::cli
