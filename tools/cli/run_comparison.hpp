// A stored run against the same recording judged again: every figure as
// its exact bits, every verdict and reason, field by field.
#pragma once

#include <string>
#include <vector>

#include "run_record.hpp"

namespace toneprobe::cli {

struct Difference {
    std::string field;  // "frame 3 channel 0: thd_db", "verdict", "summary: channels[0].passed_frames", ...
    std::string stored;
    std::string now;
};

// Where `now` differs from `stored`.  A figure is the same only with the
// same bits (the JSON records hold each double in digits that read back to
// it exactly).  Not compared: the input's name, as the kept recording has
// a name of its own, and what a live run measured of its stream (its
// latency, the stream's faults), which no recording holds.
std::vector<Difference> compare_runs(const store::RunRecord& stored, const store::RunRecord& now);

}  // namespace toneprobe::cli
