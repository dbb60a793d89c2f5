// The run of each input as the store keeps it, collected from the steps of
// a report as they happen: its frames, verdict, summary and glitches.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "reasons.hpp"
#include "report.hpp"
#include "run_record.hpp"

namespace toneprobe::cli {

// Called once an input ends, with its index and its run, filled in but for
// its id and who, where and on what plan.
using KeepRun = std::function<void(std::size_t index, store::RunRecord run)>;

// The reasons' names, space-separated, as a stored run's columns hold them.
std::string joined_reason_names(measure::ReasonSet reasons);

// A report that passes every step on to `inner` and collects each input's
// run for `keep`; without `inner` it writes nothing.  With `framesHeld`,
// at most that many frames of a run are held in memory: the earlier ones
// go to a temporary file (the run's spilledFrames) as they come, or, when
// that fails, stay in memory as well.
std::unique_ptr<RunReport> collecting_report(std::unique_ptr<RunReport> inner, KeepRun keep,
                                             std::optional<std::size_t> framesHeld = std::nullopt);

}  // namespace toneprobe::cli
