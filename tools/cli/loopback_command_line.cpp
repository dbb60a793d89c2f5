#include "loopback_options.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "live_stream_command_line.hpp"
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
    OutputFlags output;
    std::string spliceGap;
};

// --splice-gap SECONDS:MS: where in the tone, and for how long.
std::optional<std::pair<double, double>> parse_splice_gap(std::string_view text) {
    const auto gap = measure::parse_number_pair(text);
    if (!gap || gap->first < 0 || gap->second <= 0) {
        return std::nullopt;
    }
    return gap;
}

void add_loopback(CLI::App& app, LoopbackOptions& options, LoopbackValues& values) {
    add_live_stream(app, options, values.output, &options.output);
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
    add_store_options(app, options.store);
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

// What analyze needs to judge loopback's tone, kept as a WAV file, as
// loopback judged it: its checks, its settling time and its glitches.
std::vector<std::string> judging_arguments(const CLI::App& loopback, const LoopbackOptions& options) {
    std::vector<std::string> arguments{"--glitches"};
    add_given_checks(loopback, arguments);
    if (options.settleSeconds > 0) {
        arguments.push_back(fmt::format("--skip={}", loopback.get_option("--settle")->results().front()));
    }
    return arguments;
}

void finish_loopback(const CLI::App& app, LoopbackOptions& options, const LoopbackValues& values) {
    finish_live_stream(app, options, values.output);
    options.judgingArguments = judging_arguments(app, options);
    const double toneSamples = options.seconds * options.rate * options.channels;
    if (toneSamples > kMaxLoopbackToneSamples) {
        throw ToolError(fmt::format("loopback: --seconds {:g} at {} Hz and {} channels is more tone than the {:.0f} "
                                    "samples loopback holds in memory; give at most {:g} s",
                                    options.seconds, options.rate, options.channels, kMaxLoopbackToneSamples,
                                    std::floor(kMaxLoopbackToneSamples / (options.rate * options.channels))));
    }
    if (!values.spliceGap.empty()) {
        const auto gap = parse_splice_gap(values.spliceGap);
        if (gap->first * 1000 + gap->second > options.seconds * 1000) {
            throw ToolError(fmt::format("loopback: --splice-gap {} does not lie inside the {:g} s tone",
                                        values.spliceGap, options.seconds));
        }
        options.gapAtSeconds = gap->first;
        options.gapMs = gap->second;
    }
    for (const double hz : options.freqs) {
        if (hz >= options.rate / 2.0) {
            throw ToolError(fmt::format("loopback: --freq {:g} is not below half the sample rate ({:g} Hz)", hz,
                                        options.rate / 2.0));
        }
    }
    if (options.freqs.size() > 1 && options.freqs.size() != options.channels) {
        throw ToolError(fmt::format("loopback: {} frequencies for {} channels: give one, or one per channel",
                                    options.freqs.size(), options.channels));
    }
}

}  // namespace

Subcommand add_loopback_command(CLI::App& tool, LoopbackOptions& options) {
    CLI::App* loopback = tool.add_subcommand(
        "loopback", "Play a tone on an output device while recording an input device: latency, frames, glitches");
    auto values = std::make_shared<LoopbackValues>();
    add_loopback(*loopback, options, *values);
    return {loopback, [loopback, &options, values] { finish_loopback(*loopback, options, *values); }};
}

}  // namespace toneprobe::cli
