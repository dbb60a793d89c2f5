// recheck's options on the command line.
#pragma once

#include <CLI/CLI.hpp>

#include "recheck_options.hpp"

namespace toneprobe::cli {

void add_recheck(CLI::App& recheck, RecheckOptions& options);

}  // namespace toneprobe::cli
