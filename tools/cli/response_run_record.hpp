// A judged recording as the store keeps it: the run's verdict and reasons,
// its summary (delay, drift, polarity, the failing points: the fields of
// the tool's JSON) and each point with every point field.
#pragma once

#include "response_report.hpp"
#include "run_record.hpp"

namespace toneprobe::cli {

// The run of `result`, filled in but for its id and who, where and on what
// plan; `recordedAt` is when judging it began.
store::RunRecord response_run_record(const ResponseResult& result, std::string recordedAt);

// Whether a stored run is a response run (its summary names a stimulus).
bool is_response_run(const store::RunRecord& run);

}  // namespace toneprobe::cli
