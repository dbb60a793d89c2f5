// A stored response run judged again: its kept recording read with the
// response settings its record keeps, against its stored plan.
#pragma once

#include "run_record.hpp"

namespace toneprobe::cli {

// The run as judging its kept recording now gives it; throws ToolError when
// its stored settings are none this toneprobe's `response` takes.
store::RunRecord response_judged_again(const store::RunRecord& run);

}  // namespace toneprobe::cli
