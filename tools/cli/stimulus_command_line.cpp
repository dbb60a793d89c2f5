#include "stimulus_command_line.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "command_line_options.hpp"
#include "setting_values.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// "F1:F2" as two numbers; the layer judges whether they make a range.
std::optional<std::pair<double, double>> parse_hz_range(std::string_view text) {
    return measure::parse_number_pair(text);
}

CLI::Validator hz_range() { return parsed_by(parse_hz_range, "a range F1:F2 in Hz"); }

// Seconds and levels as numbers; their ranges are the layer's, which
// refuses what a stimulus cannot be with its own message.
constexpr measure::NumberRange kSecondsRange{0, 1e9, true};
constexpr measure::NumberRange kLevelRange{-400, 400, false};

bool given(const CLI::App& app, const char* name) { return app.get_option(name)->count() > 0; }

}  // namespace

void add_stimulus_options(CLI::App& app, StimulusOptions& options, StimulusCommand command) {
    const bool generate = command == StimulusCommand::Generate;
    const bool loopback = command == StimulusCommand::Loopback;
    auto* sweep = app.add_option("--sweep", options.sweepRange,
                                 generate   ? "Write a synchronised exponential sweep from F1 to F2 Hz instead of tones, "
                                              "lasting about --seconds, with silence before and after it"
                                 : loopback ? "Play a synchronised exponential sweep from F1 to F2 Hz instead of the "
                                              "tone, lasting about --seconds at --tone-dbfs, and judge its response "
                                              "as response judges a file"
                                            : "The recordings hold this synchronised exponential sweep from F1 to F2 "
                                              "Hz, as generate --sweep wrote it")
                      ->type_name("F1:F2")
                      ->check(hz_range());
    auto* steps = app.add_option("--steps", options.stepsRange,
                                 generate   ? "Write a stepped sine: steady tones on the base-ten log grid from F1 "
                                              "to F2 Hz instead of tones"
                                 : loopback ? "Play a stepped sine (steady tones on the base-ten log grid from F1 to "
                                              "F2 Hz, each settling --settle) instead of the tone, and judge it as "
                                              "response judges a file"
                                            : "The recordings hold this stepped sine, as generate --steps wrote it")
                      ->type_name("F1:F2")
                      ->check(hz_range())
                      ->excludes(sweep);
    app.add_option("--per-octave", options.steps.per_octave, "Steps per octave of --steps")
        ->type_name("N")
        ->check(whole_number(1, 1000))
        ->capture_default_str()
        ->needs(steps);
    app.add_option("--step-seconds", options.steps.step_seconds, "Length of each step of --steps, settling included")
        ->type_name("S")
        ->check(real_number(kSecondsRange))
        ->capture_default_str()
        ->needs(steps);
    if (command != StimulusCommand::Loopback) {
        app.add_option("--settle", options.steps.settle_seconds,
                       "Settling time at the start of each step of --steps, before the frame that is analysed")
            ->type_name("S")
            ->check(real_number(kSecondsRange))
            ->capture_default_str()
            ->needs(steps);
    }
    app.add_option("--lead", options.sweep.lead_seconds, "Seconds of silence before the sweep or the steps")
        ->type_name("S")
        ->check(real_number(kSecondsRange))
        ->capture_default_str();
    app.add_option("--tail", options.sweep.tail_seconds, "Seconds of silence after the sweep or the steps")
        ->type_name("S")
        ->check(real_number(kSecondsRange))
        ->capture_default_str();
    if (generate) {
        for (const char* tone : {"--freq", "--amplitude", "--harmonic", "--noise-dbfs"}) {
            sweep->excludes(tone);
            steps->excludes(tone);
        }
        return;
    }
    if (command == StimulusCommand::Loopback) {
        sweep->excludes("--freq");
        steps->excludes("--freq");
        return;
    }
    app.add_option("--seconds", options.sweep.seconds, "Length of the sweep as generate was given it")
        ->type_name("T")
        ->check(real_number(kSecondsRange))
        ->capture_default_str()
        ->needs(sweep);
    app.add_option("--level-dbfs", options.sweep.level_dbfs,
                   "Peak level of the stimulus as generate was given it (0 dB response: the recording at this level)")
        ->type_name("DBFS")
        ->check(real_number(kLevelRange))
        ->capture_default_str();
}

void finish_stimulus(const CLI::App& app, StimulusOptions& options, StimulusCommand command) {
    const std::string name = app.get_name();
    options.kind = !options.sweepRange.empty()   ? StimulusKind::Sweep
                   : !options.stepsRange.empty() ? StimulusKind::Steps
                                                 : StimulusKind::None;
    if (options.kind == StimulusKind::None) {
        if (given(app, "--lead") || given(app, "--tail")) {
            throw ToolError(fmt::format("{}: --lead and --tail go with --sweep or --steps", name));
        }
        if (command == StimulusCommand::Response && given(app, "--level-dbfs")) {
            throw ToolError(fmt::format("{}: --level-dbfs goes with --sweep or --steps; a plan's stimulus has its own "
                                        "level_dbfs",
                                        name));
        }
        return;
    }
    if (command != StimulusCommand::Response && options.kind == StimulusKind::Steps && given(app, "--seconds")) {
        throw ToolError(fmt::format(
            "{}: --steps lasts its steps (--step-seconds each); --seconds is the length of a tone or a sweep", name));
    }
    if (command == StimulusCommand::Generate) {
        options.sweep.seconds = app.get_option("--seconds")->as<double>();
        if (given(app, "--level-dbfs")) {
            options.sweep.level_dbfs = app.get_option("--level-dbfs")->as<double>();
        }
        options.sweep.sample_rate = app.get_option("--rate")->as<std::uint32_t>();
    }
    if (options.kind == StimulusKind::Sweep) {
        const auto [f1, f2] = *parse_hz_range(options.sweepRange);
        options.sweep.f1_hz = f1;
        options.sweep.f2_hz = f2;
        return;
    }
    const auto [f1, f2] = *parse_hz_range(options.stepsRange);
    options.steps.f1_hz = f1;
    options.steps.f2_hz = f2;
    options.steps.level_dbfs = options.sweep.level_dbfs;
    options.steps.lead_seconds = options.sweep.lead_seconds;
    options.steps.tail_seconds = options.sweep.tail_seconds;
    options.steps.sample_rate = options.sweep.sample_rate;
}

}  // namespace toneprobe::cli
