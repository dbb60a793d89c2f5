/*
 * Builds the `loopback` subcommand, whose options serve both a plain tone and a sweep or stepped
 * sine. Parsing fills LoopbackOptions, apart from the output flags and the splice gap, which wait
 * in LoopbackValues. finish_loopback then checks what depends on several options at once, such as
 * rate, channels and length, and branches on the stimulus kind: a tone is completed there, while a
 * sweep or steps go to finish_loopback_response, which fills the ResponseOptions inside. Both ways
 * also write down the arguments that would judge the kept recording again.
 */
#include "loopback_options.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "live_stream_command_line.hpp"
#include "response_command_line.hpp"
#include "settings_table.hpp"
#include "stimulus_command_line.hpp"
#include "subcommands.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// The quietest tone loopback plays: a peak of half a 16-bit step, below
// which every sample of the tone rounds to 0.
constexpr double kQuietestToneDbfs = -96.0;
// Samples of tone (frames times channels) loopback holds: it keeps the
// stimulus and the recording in memory, 2 GiB each at most.
constexpr double kMaxLoopbackToneSamples = 1u << 30;

// What CLI11 fills before finish_loopback copies the ones given.
struct LoopbackValues {
    // Only turned into an output format by the finishing functions, and by a different route for
    // each: the tone's refuses CSV, the response's accepts it.
    OutputFlags output;
    std::string spliceGap;
};

// --splice-gap SECONDS:MS: where in the tone, and for how long.
std::optional<std::pair<double, double>> parse_splice_gap(std::string_view text) {
    // "2.5:40" gives 2.5 and 40: silence for 40 ms from 2.5 s into the tone. The first number is
    // in seconds and the second in milliseconds. A start of 0 is fine, a length of 0 is not.
    const auto gap = measure::parse_number_pair(text);
    if (!gap || gap->first < 0 || gap->second <= 0) {
        return std::nullopt;
    }
    return gap;
}

void add_loopback(CLI::App& app, LoopbackOptions& options, LoopbackValues& values) {
    // Passing the address of options.output is what gives this command its --output option.
    add_live_stream(app, options, values.output, &options.output);
    // The range here is only a coarse one. The limit of half the sample rate waits for
    // finish_loopback, because --rate may come later on the command line.
    app.add_option("--freq", options.freqs,
                   "Tone to play in Hz; several, comma-separated: one per channel (default: --expect or the plan's "
                   "tones, else 1000)")
        ->delimiter(',')
        ->type_name("HZ")
        ->check(real_number(0, 1e6));
    add_stimulus_options(app, options.response.stimulus, StimulusCommand::Loopback);
    // The lower bound in numbers: 32768 times 10^(-96/20) is about 0.52 of a 16-bit step, just
    // enough to round to 1 at the peak.
    app.add_option("--tone-dbfs", options.levelDbfs,
                   "Peak level of the tone in dBFS; the latency sequence plays at it too, but no quieter than one "
                   "16-bit step; with --sweep or --steps, their level")
        ->type_name("DBFS")
        ->check(real_number(kQuietestToneDbfs, 0, true))
        ->capture_default_str();
    app.add_option("--seconds", options.seconds, "Length of the tone, or of the sweep")
        ->type_name("S")
        ->check(real_number(0.1, 3600, true))
        ->capture_default_str();
    // No default is captured because the option means two things: a skip for the tone, 0.05 s per
    // step for --steps. finish_loopback asks whether it was given before it touches the steps'
    // value.
    app.add_option("--settle", options.settleSeconds,
                   "Seconds at the start of the tone left out of the frames; with --steps, the settling time at the "
                   "start of each step (default 0.05)")
        ->type_name("S")
        ->check(real_number(0, 60, true));
    app.add_option("--save", options.saveDir, "Keep the recording in DIR as a WAV file")->type_name("DIR");
    add_store_options(app, options.store);
    // The text is checked by the same parser that splice_gap uses later, so a malformed value
    // already fails during parsing.
    app.add_option("--splice-gap", values.spliceGap,
                   "Silence the played tone (or sweep, or steps, from their first sample) for MS milliseconds "
                   "from SECONDS into it, to prove that the path and the glitch detection (or the response) see a "
                   "dropout")
        ->type_name("SECONDS:MS")
        ->check(parsed_by(parse_splice_gap, "SECONDS:MS: a time from 0 and a length above 0"));
    add_response_setting(app, "resolution", options.response.resolutionPerOctave,
                         "With --sweep: points on the log-frequency grid 1/N octave apart (default 1/24)");
    add_response_setting(app, "smoothing", options.response.smoothingPerOctave,
                         "With --sweep: smooth the response over 1/N octave around each point (default: none)");
    app.add_option("--plot", options.response.plotPath,
                   "With --sweep or --steps: write an SVG picture of the response with its mask, and THD and HOHD")
        ->type_name("FILE.svg");
    app.footer(
        "Plays a maximum-length sequence, then the tone, while recording; the sequence gives the round-trip "
        "latency (latency_ms) by cross-correlation and where the tone starts in the recording. The tone's "
        "frames are judged as analyze judges a file, and its glitches are looked for (as analyze --glitches). "
        "Input overflows and output underflows of the tool's own stream are reported as such and end the run "
        "with status 2. Exit status: 0 pass, 1 a check failed or a glitch was found, 2 an error.\n\n"
        "With --sweep or --steps, plays the sweep or the stepped sine instead (after half a second of silence "
        "while the stream settles) and judges the recording from where it was played as response judges a file: "
        "the guards, and the mask of the plan's [response] table; the same reports (--csv too) and exit "
        "statuses. Its delay_ms is how much later the stimulus came back than it was played, on the stream's "
        "own frames.");
}

// What analyze needs to judge loopback's tone, kept as a WAV file, as
// loopback judged it: its checks, its settling time and its glitches.
std::vector<std::string> judging_arguments(const CLI::App& loopback, const LoopbackOptions& options) {
    // Always present, because live_session looks for glitches whether asked or not.
    std::vector<std::string> arguments{"--glitches"};
    add_given_checks(loopback, arguments);
    if (options.settleSeconds > 0) {
        // Passes on the text as it was typed, which avoids rounding through a double. The
        // condition matches the one in run_loopback, where 0 leaves the skip alone. Since front()
        // needs a result, settleSeconds must not be above 0 unless --settle was given.
        arguments.push_back(fmt::format("--skip={}", loopback.get_option("--settle")->results().front()));
    }
    return arguments;
}

// CLI11 throws for a name that was never added, so each name asked for here must be registered in
// add_loopback or by a function it calls.
bool given(const CLI::App& app, const char* name) { return app.get_option(name)->count() > 0; }

std::optional<std::pair<double, double>> splice_gap(const LoopbackValues& values) {
    return values.spliceGap.empty() ? std::nullopt : parse_splice_gap(values.spliceGap);
}

// What response needs to judge the kept recording of a sweep or steps as
// loopback judged it: the stimulus as played, the channel and how the
// points are read (the plan is kept beside them).  Each number as the
// shortest text that reads back as the same double.
std::vector<std::string> response_judging_arguments(const ResponseOptions& response) {
    const StimulusOptions& stimulus = response.stimulus;
    std::vector<std::string> arguments{fmt::format("--channel={}", response.channel)};
    // The level and the silences before and after are common to both kinds of stimulus, but they
    // sit in different parameter structs, so each branch passes its own.
    const auto silences = [&arguments](double level, double lead, double tail) {
        arguments.push_back(fmt::format("--level-dbfs={}", level));
        arguments.push_back(fmt::format("--lead={}", lead));
        arguments.push_back(fmt::format("--tail={}", tail));
    };
    // The other branch takes everything else to be steps, so this must not be called for a plain
    // tone; finish_loopback sees to that by its test for StimulusKind::None.
    if (stimulus.kind == StimulusKind::Sweep) {
        const measure::SweepParameters& sweep = stimulus.sweep;
        arguments.push_back(fmt::format("--sweep={}:{}", sweep.f1_hz, sweep.f2_hz));
        arguments.push_back(fmt::format("--seconds={}", sweep.seconds));
        silences(sweep.level_dbfs, sweep.lead_seconds, sweep.tail_seconds);
    } else {
        const measure::StepParameters& steps = stimulus.steps;
        arguments.push_back(fmt::format("--steps={}:{}", steps.f1_hz, steps.f2_hz));
        arguments.push_back(fmt::format("--per-octave={}", steps.per_octave));
        arguments.push_back(fmt::format("--step-seconds={}", steps.step_seconds));
        arguments.push_back(fmt::format("--settle={}", steps.settle_seconds));
        silences(steps.level_dbfs, steps.lead_seconds, steps.tail_seconds);
    }
    // The optional settings are written only when they hold a value, so that leaving one out means
    // the same to response as it did here.
    if (response.resolutionPerOctave) {
        arguments.push_back(fmt::format("--resolution={}", *response.resolutionPerOctave));
    }
    if (response.smoothingPerOctave) {
        arguments.push_back(fmt::format("--smoothing={}", *response.smoothingPerOctave));
    }
    if (response.minLevelDbfs) {
        arguments.push_back(fmt::format("--min-level-dbfs={}", *response.minLevelDbfs));
    }
    return arguments;
}

// --sweep or --steps: what response is given for a file, from loopback's
// own options, its store too; the tone's checks do not go with it.
void finish_loopback_response(const CLI::App& app, LoopbackOptions& options, const LoopbackValues& values) {
    // Called directly instead of through finish_live_stream, which would refuse --csv; a response
    // report may be CSV.
    finish_checks(app, options.given);
    options.output_format = output_format(values.output);
    ResponseOptions& response = options.response;
    const std::string stimulus = response.stimulus.kind == StimulusKind::Sweep ? "--sweep" : "--steps";
    // Walks the shared table, so a limit or verdict setting added there is refused here without
    // further change. min_level_dbfs is the exception because it also applies to a response and is
    // handed over below.
    for (const measure::SettingRow& row : measure::settings_table()) {
        if ((row.scope == measure::SettingScope::Limit || row.scope == measure::SettingScope::Verdict) &&
            row.key != "min_level_dbfs" && given(app, std::string(row.flag).c_str())) {
            throw ToolError(fmt::format("loopback: {} is a check of the tone; {} is judged against the plan's "
                                        "[response] table",
                                        row.flag, stimulus));
        }
    }
    // The settling time would have no effect on a sweep, so giving it is an error, not silently
    // ignored.
    if (response.stimulus.kind == StimulusKind::Sweep && given(app, "--settle")) {
        throw ToolError("loopback: --settle goes with the tone or --steps; a sweep is found in the recording");
    }
    if (response.stimulus.kind == StimulusKind::Steps && (response.resolutionPerOctave || response.smoothingPerOctave)) {
        throw ToolError("loopback: --resolution and --smoothing go with --sweep: a stepped sine's points are its steps");
    }
    if (response.plotPath == "-") {
        throw ToolError("loopback: --plot needs a file name; standard output carries the report");
    }
    // Without --channel the response keeps the channel it already has. With 2 channels recorded, 0
    // and 1 are accepted, while 2 or a choice of all channels is refused.
    if (options.given.channels) {
        const measure::ChannelChoice& channel = *options.given.channels;
        if (channel.all || channel.list.front() >= options.channels) {
            throw ToolError(fmt::format("loopback: {} judges one channel of the {} recorded: give --channel from 0 "
                                        "to {}",
                                        stimulus, options.channels, options.channels - 1));
        }
        response.channel = channel.list.front();
    }
    response.minLevelDbfs = options.given.limits.minLevelDbfs;
    response.planPath = options.planPath;
    response.output = options.output_format;
    response.store = options.store;
    // Must follow the assignments above: it reads the channel and the minimum level from
    // `response`, and would otherwise record the values they had before.
    response.judgingArguments = response_judging_arguments(response);
    if (const auto gap = splice_gap(values)) {
        options.gapAtSeconds = gap->first;
        options.gapMs = gap->second;
    }
}

void finish_loopback(const CLI::App& app, LoopbackOptions& options, const LoopbackValues& values) {
    // Loopback's own options serve the sweep and the steps too.
    StimulusOptions& stimulus = options.response.stimulus;
    // Copied before finish_stimulus runs, so that it sees the sweep with the length, level and
    // rate given to loopback.
    stimulus.sweep.seconds = options.seconds;
    stimulus.sweep.level_dbfs = options.levelDbfs;
    stimulus.sweep.sample_rate = options.rate;
    // Copied only when given; otherwise the steps keep their own settling time and not the tone's.
    if (given(app, "--settle")) {
        stimulus.steps.settle_seconds = options.settleSeconds;
    }
    finish_stimulus(app, stimulus, StimulusCommand::Loopback);
    // `seconds` is a double and comes first, so the product cannot overflow an integer. 48000 Hz
    // in 2 channels would allow 11184 s, beyond what --seconds accepts, but 384000 Hz in 32
    // channels allows only 87 s. The test stands before the branch, so it covers a sweep's length
    // too.
    const double toneSamples = options.seconds * options.rate * options.channels;
    if (toneSamples > kMaxLoopbackToneSamples) {
        throw ToolError(fmt::format("loopback: --seconds {:g} at {} Hz and {} channels is more tone than the {:.0f} "
                                    "samples loopback holds in memory; give at most {:g} s",
                                    options.seconds, options.rate, options.channels, kMaxLoopbackToneSamples,
                                    std::floor(kMaxLoopbackToneSamples / (options.rate * options.channels))));
    }
    if (stimulus.kind != StimulusKind::None) {
        finish_loopback_response(app, options, values);
        return;
    }
    // These act only on a response, so with a plain tone they are refused instead of being dropped
    // unnoticed.
    for (const char* name : {"--resolution", "--smoothing", "--plot"}) {
        if (given(app, name)) {
            throw ToolError(fmt::format("loopback: {} goes with --sweep or --steps", name));
        }
    }
    // Resolves the checks and the output format for the tone; the other branch has done its own by
    // the time it returns.
    finish_live_stream(app, options, values.output);
    options.judgingArguments = judging_arguments(app, options);
    if (const auto gap = splice_gap(values)) {
        // Compared in milliseconds: 2.5:40 ends at 2540 ms and fits a 3 s tone, where 2.98:40
        // would end at 3020 ms and is refused. A gap that ends exactly with the tone is allowed.
        if (gap->first * 1000 + gap->second > options.seconds * 1000) {
            throw ToolError(fmt::format("loopback: --splice-gap {} does not lie inside the {:g} s tone",
                                        values.spliceGap, options.seconds));
        }
        options.gapAtSeconds = gap->first;
        options.gapMs = gap->second;
    }
    for (const double hz : options.freqs) {
        // Half the rate itself is refused too: at 48000 Hz, 24000 fails and 23999 passes.
        if (hz >= options.rate / 2.0) {
            throw ToolError(fmt::format("loopback: --freq {:g} is not below half the sample rate ({:g} Hz)", hz,
                                        options.rate / 2.0));
        }
    }
    // An empty list passes as well; tones() then picks the frequencies from the plans or the
    // default.
    if (options.freqs.size() > 1 && options.freqs.size() != options.channels) {
        throw ToolError(fmt::format("loopback: {} frequencies for {} channels: give one, or one per channel",
                                    options.freqs.size(), options.channels));
    }
}

}  // namespace

Subcommand add_loopback_command(CLI::App& tool, LoopbackOptions& options) {
    CLI::App* loopback = tool.add_subcommand(
        "loopback", "Play a tone on an output device while recording an input device: latency, frames, glitches");
    // Shared with the callback because this function returns before the command line is parsed:
    // CLI11 writes into these values later through the references bound in add_loopback, and the
    // captured pointer keeps them alive until then. `options` is captured by reference, so the
    // caller must keep it.
    auto values = std::make_shared<LoopbackValues>();
    add_loopback(*loopback, options, *values);
    return {loopback, [loopback, &options, values] { finish_loopback(*loopback, options, *values); }};
}

}  // namespace toneprobe::cli
