// `toneprobe loopback --sweep` and `--steps`: the measurement layer's
// stimulus played on the live streams and its recording, from where it was
// played, judged and reported as `response` judges a file.
#pragma once

#include "loopback_options.hpp"

namespace toneprobe::cli {

// The exit status, as response's for one recording.  Throws ToolError.
int run_loopback_response(const LoopbackOptions& options);

}  // namespace toneprobe::cli
