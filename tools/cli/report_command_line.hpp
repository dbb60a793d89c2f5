// `toneprobe report`'s options on the command line.
#pragma once

#include <CLI/CLI.hpp>

#include "report_options.hpp"

namespace toneprobe::cli {

void add_report(CLI::App& report, ReportOptions& options);
// Checks what CLI11 cannot; throws ToolError.
void finish_report(ReportOptions& options);

}  // namespace toneprobe::cli
