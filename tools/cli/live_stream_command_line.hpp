// The options `loopback` and `monitor` share, and the checks on them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "command_line_options.hpp"
#include "live_stream_options.hpp"

namespace toneprobe::cli {

// `outputDevice`: loopback's --output, which plays; nullptr for a command
// that only records.
void add_live_stream(CLI::App& app, LiveStreamOptions& options, OutputFlags& flags, std::string* outputDevice);
// Throws ToolError for --csv, which is for files, and for the checks'
// problems.
void finish_live_stream(const CLI::App& app, LiveStreamOptions& options, const OutputFlags& flags);

}  // namespace toneprobe::cli
