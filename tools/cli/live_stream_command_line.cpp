/*
 * Declares the command-line options the live commands have in common and completes them after
 * parsing. add_live_stream binds the options to the caller's objects, which must therefore outlive
 * the parse; finish_live_stream then reads the parsed flags, so it can run only afterwards.
 */
#include "live_stream_command_line.hpp"

#include <fmt/format.h>

#include "tool_error.hpp"

namespace toneprobe::cli {

void add_live_stream(CLI::App& app, LiveStreamOptions& options, OutputFlags& flags, std::string* outputDevice) {
    app.add_option("--input", options.input, "Input device: its index or part of its name (see toneprobe devices)")
        ->type_name("DEVICE");
    // The pointer also picks the wording of --channels below, so a command that only records never
    // mentions playing.
    if (outputDevice != nullptr) {
        app.add_option("--output", *outputDevice, "Output device: its index or part of its name")
            ->type_name("DEVICE");
    }
    app.add_option("--rate", options.rate, "Sample rate in Hz")
        ->type_name("R")
        ->check(whole_number(8000, 384000))
        ->capture_default_str();
    app.add_option("--channels", options.channels,
                   outputDevice != nullptr ? "Channels played and recorded" : "Channels recorded")
        ->type_name("C")
        ->check(whole_number(1, 32))
        ->capture_default_str();
    // The range starts at 1, so the 0 that ring_frames reads as two seconds remains only when the
    // option is left out. The help text names that default in words because printing 0 would
    // mislead.
    app.add_option("--ring-frames", options.ringFrames,
                   "Sample frames the ring between the audio callback and the analysis holds (default: two "
                   "seconds); what does not fit is reported as the tool's own input overflow")
        ->type_name("N")
        ->check(whole_number(1, 1u << 26));
    add_channel_option(app, options.given);
    add_checks(app, options.given);
    add_plan_option(app, options.planPath);
    add_output_flags(app, flags);
}

void finish_live_stream(const CLI::App& app, LiveStreamOptions& options, const OutputFlags& flags) {
    finish_checks(app, options.given);
    // The flags become one format only here. A caller that accepts CSV, as loopback does for a
    // sweep or steps, must call finish_checks and output_format itself instead of this function.
    options.output_format = output_format(flags);
    if (options.output_format == OutputFormat::Csv) {
        throw ToolError(fmt::format("{}: --csv is for files; use --json or --jsonl", app.get_name()));
    }
}

}  // namespace toneprobe::cli
