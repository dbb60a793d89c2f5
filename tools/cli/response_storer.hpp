// The store a response run goes to (--store, else the plan's), for
// `response` and for `loopback --sweep` and `--steps`: the plan and the
// judging arguments that `recheck` reads again as response's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "response_options.hpp"
#include "response_recording.hpp"
#include "run_storer.hpp"

namespace toneprobe::cli {

// The storer of `command`'s run, or none without a store; `paths` as
// RunStorer takes them.  Throws ToolError as optional_run_storer does.
std::optional<RunStorer> response_storer(const std::string& command, const ResponseOptions& options,
                                         const ResponseJob& job, std::vector<std::string> paths);

}  // namespace toneprobe::cli
