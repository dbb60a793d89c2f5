// `toneprobe limits`'s command line.
#pragma once

#include <CLI/CLI.hpp>

#include "limits_options.hpp"

namespace toneprobe::cli {

CLI::App* add_limits_command(CLI::App& app, LimitsOptions& options);
void finish_limits(const CLI::App& limits, LimitsOptions& options);

}  // namespace toneprobe::cli
