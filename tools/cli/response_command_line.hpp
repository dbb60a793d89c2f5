// What `response` and `limits` share of their command lines (and loopback,
// of them, the octave fractions); each adds its subcommand through
// subcommands.hpp.
#pragma once

#include <CLI/CLI.hpp>

#include "response_options.hpp"

namespace toneprobe::cli {

// The options `response` and `limits` share: the recordings, the channel,
// the stimulus, the plan and how the points are read.
void add_recording_options(CLI::App& app, ResponseOptions& options);
void finish_recording_options(const CLI::App& app, ResponseOptions& options);

// --resolution and --smoothing: "1/24" or "24", handed on to CLI11 as the
// whole number.
CLI::Validator octave_fraction();

}  // namespace toneprobe::cli
