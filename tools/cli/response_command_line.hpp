// `toneprobe response`'s command line.
#pragma once

#include <CLI/CLI.hpp>

#include "response_options.hpp"

namespace toneprobe::cli {

// The options `response` and `limits` share: the recordings, the channel,
// the stimulus, the plan and how the points are read.
void add_recording_options(CLI::App& app, ResponseOptions& options);
void finish_recording_options(const CLI::App& app, ResponseOptions& options);

// Adds the `response` subcommand to `app`, its options bound to `options`.
CLI::App* add_response_command(CLI::App& app, ResponseOptions& options);

// Once it is parsed: the output format, the stimulus, and the checks that
// involve several options (ToolError for what does not go together).
void finish_response(const CLI::App& response, ResponseOptions& options);

}  // namespace toneprobe::cli
