// One recording of a response run, from opening it to its verdict: what
// `response` reports and stores, and what `recheck` judges again.
#pragma once

#include <string>

#include "response_recording.hpp"
#include "response_report.hpp"

namespace toneprobe::cli {

// A recording's response judged against the job's mask: the result the
// reports write, passed or failed.
ResponseResult judged_response(RecordingResponse recording, const ResponseJob& job, std::string name,
                               unsigned channel);

// The recording at `path`, opened, read and judged.  Faults of the input
// become an Error result, their line already on stderr.
ResponseResult judge_recording(const ResponseOptions& options, const ResponseJob& job, const std::string& path);

}  // namespace toneprobe::cli
