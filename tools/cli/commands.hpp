// The two subcommands.  Each returns the exit status and throws ToolError
// for a usage or input error.
#pragma once

#include "command_line.hpp"

namespace toneprobe::cli {

int run_analyze(const AnalyzeOptions& options);
int run_generate(const GenerateOptions& options);

}  // namespace toneprobe::cli
