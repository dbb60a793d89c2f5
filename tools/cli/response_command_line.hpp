// What `response` and `limits` share of their command lines; each adds its
// subcommand through subcommands.hpp.
#pragma once

#include <CLI/CLI.hpp>

#include "response_options.hpp"

namespace toneprobe::cli {

// The options `response` and `limits` share: the recordings, the channel,
// the stimulus, the plan and how the points are read.
void add_recording_options(CLI::App& app, ResponseOptions& options);
void finish_recording_options(const CLI::App& app, ResponseOptions& options);

}  // namespace toneprobe::cli
