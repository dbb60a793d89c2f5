/*
 * Registers the monitor subcommand on top of the shared live-stream options, adding a time limit
 * and a footer. The options are declared before the command line is parsed; the returned callback
 * checks how they combine once their values are there.
 */
#include "monitor_options.hpp"

#include <memory>

#include "live_stream_command_line.hpp"
#include "subcommands.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

void add_monitor(CLI::App& app, MonitorOptions& options, OutputFlags& flags) {
    add_live_stream(app, options, flags, nullptr);
    app.add_option("--seconds", options.seconds, "Stop after this many seconds (default: at Ctrl-C)")
        ->type_name("S")
        ->check(real_number(0, 1e7));
    app.footer(
        "Reports each 4096-sample frame as it is recorded, with a running tally, and the glitches of the "
        "tone the first frame holds, until Ctrl-C or --seconds. Exit status as analyze: 0 every frame passes, "
        "1 a frame failed or a glitch was found, 2 an error.");
}

void finish_monitor(const CLI::App& app, MonitorOptions& options, const OutputFlags& flags) {
    finish_live_stream(app, options, flags);
    // Zero seconds means no limit and is the default, so --json alone is refused while --json
    // --seconds 10 passes.
    if (options.output_format == OutputFormat::Json && options.seconds == 0) {
        throw ToolError("monitor: --json is one document, written at the end; give --seconds or use --jsonl");
    }
}

}  // namespace

Subcommand add_monitor_command(CLI::App& tool, MonitorOptions& options) {
    CLI::App* monitor =
        tool.add_subcommand("monitor", "Record an input device and report each frame and glitch as it comes");
    // The callback reads the flags after this function has returned; its copy of the shared
    // pointer keeps them alive. options is captured by reference, so the caller must keep it alive
    // as long.
    auto flags = std::make_shared<OutputFlags>();
    add_monitor(*monitor, options, *flags);
    return {monitor, [monitor, &options, flags] { finish_monitor(*monitor, options, *flags); }};
}

}  // namespace toneprobe::cli
