/*
 * Registers the sweep and stepped-sine options for three commands and, after parsing, turns what
 * was given into one consistent StimulusOptions. add_stimulus_options() binds options to fields
 * and sets the exclusions the parser itself can enforce. finish_stimulus() then picks the kind,
 * rejects the remaining bad combinations and copies shared values to the chosen stimulus. It must
 * run after the parse, and for loopback after the command has copied in its own values.
 */
#include "stimulus_command_line.hpp"

#include <fmt/format.h>

#include "command_line_options.hpp"
#include "setting_values.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// Tells an option typed by the user from one at its default. get_option() throws for a name the
// app doesn't have, so callers check the command first where an option isn't common to all.
bool given(const CLI::App& app, const char* name) { return app.get_option(name)->count() > 0; }

}  // namespace

void add_stimulus_options(CLI::App& app, StimulusOptions& options, StimulusCommand command) {
    const bool generate = command == StimulusCommand::Generate;
    const bool loopback = command == StimulusCommand::Loopback;
    auto* sweep = add_response_setting(app, "sweep", options.sweepRange,
                                       generate ? "Write a synchronised exponential sweep from F1 to F2 Hz instead of "
                                                  "tones, lasting about --seconds, with silence before and after it"
                                       : loopback ? "Play a synchronised exponential sweep from F1 to F2 Hz instead of "
                                                    "the tone, lasting about --seconds at --tone-dbfs, and judge its "
                                                    "response as response judges a file"
                                                  : "");
    // The exclusion works both ways, so at most one of the two ranges is set after a parse.
    auto* steps = add_response_setting(app, "steps", options.stepsRange,
                                       generate ? "Write a stepped sine: steady tones on the base-ten log grid from "
                                                  "F1 to F2 Hz instead of tones"
                                       : loopback ? "Play a stepped sine (steady tones on the base-ten log grid from "
                                                    "F1 to F2 Hz, each settling --settle) instead of the tone, and "
                                                    "judge it as response judges a file"
                                                  : "")
                      ->excludes(sweep);
    add_response_setting(app, "per_octave", options.steps.per_octave)->capture_default_str();
    add_response_setting(app, "step_seconds", options.steps.step_seconds)->capture_default_str();
    // Loopback already has a --settle, and CLI11 refuses a second option of the same name.
    if (command != StimulusCommand::Loopback) {
        add_response_setting(app, "settle", options.steps.settle_seconds)->capture_default_str();
    }
    // Lead and tail are bound to the sweep's fields even when steps are asked for;
    // finish_stimulus() copies them over.
    add_response_setting(app, "lead", options.sweep.lead_seconds)->capture_default_str();
    add_response_setting(app, "tail", options.sweep.tail_seconds)->capture_default_str();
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
    // Only response gets here, the other two having returned with their own --seconds.
    add_response_setting(app, "seconds", options.sweep.seconds)->capture_default_str();
    add_response_setting(app, "level_dbfs", options.sweep.level_dbfs)->capture_default_str();
}

void finish_stimulus(const CLI::App& app, StimulusOptions& options, StimulusCommand command) {
    const std::string name = app.get_name();
    // An empty range means its option was not given.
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
    // For generate and loopback, the length of a stepped sine follows from its steps, so a typed
    // --seconds is refused instead of being ignored.
    if (command != StimulusCommand::Response && options.kind == StimulusKind::Steps && given(app, "--seconds")) {
        throw ToolError(fmt::format(
            "{}: --steps lasts its steps (--step-seconds each); --seconds is the length of a tone or a sweep", name));
    }
    // Must precede the copying below, because steps take their level and rate from options.sweep.
    // The level is copied only when typed, so otherwise the sweep's own default stands.
    if (command == StimulusCommand::Generate) {
        options.sweep.seconds = app.get_option("--seconds")->as<double>();
        if (given(app, "--level-dbfs")) {
            options.sweep.level_dbfs = app.get_option("--level-dbfs")->as<double>();
        }
        options.sweep.sample_rate = app.get_option("--rate")->as<std::uint32_t>();
    }
    if (options.kind == StimulusKind::Sweep) {
        // Dereferenced without a test: the range must already have been checked as a number pair
        // during the parse.
        const auto [f1, f2] = *measure::parse_number_pair(options.sweepRange);
        options.sweep.f1_hz = f1;
        options.sweep.f2_hz = f2;
        return;
    }
    const auto [f1, f2] = *measure::parse_number_pair(options.stepsRange);
    options.steps.f1_hz = f1;
    options.steps.f2_hz = f2;
    // Steps share these four values with the sweep, where the options or the command put them. The
    // per-octave count and the step length are bound to options.steps directly and need no copy.
    options.steps.level_dbfs = options.sweep.level_dbfs;
    options.steps.lead_seconds = options.sweep.lead_seconds;
    options.steps.tail_seconds = options.sweep.tail_seconds;
    options.steps.sample_rate = options.sweep.sample_rate;
}

}  // namespace toneprobe::cli
