// The [response] table of a test plan: the stimulus a recording holds, how
// its points are read, and the mask it is judged against.
//
//   [response]
//   sweep = [20, 20000]           # or steps = [100, 10000] with per_octave, step_seconds, settle
//   seconds = 1                   # the sweep's, as generate was given it
//   level_dbfs = -6               # the stimulus's level; lead = 0.25, tail = 0.25: its silences
//   resolution = 24               # points per octave ("1/24" too); smoothing = 6: 1/6 octave
//   min_level_dbfs = -60          # the silent guard (min_level, its earlier name, too)
//   reference_hz = 1000           # floating: normalised here; or fit_hz = [300, 3000]: best fit there
//   upper = [[100, 3], [10000, 3]]            # (Hz, dB), interpolated on log frequency
//   lower = [[100, -3], [10000, -3]]
//   max_thd_db = [[100, -30], [10000, -40]]
//   max_hohd_db = [[100, -50], [10000, -50]]
//   polarity = "normal"           # or "inverted": the polarity check
//
// The stimulus's and the grid's keys are the rows of the measurement
// layer's response settings table.  Unknown keys are errors, as everywhere
// in a plan.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "response_mask.hpp"
#include "stimulus_options.hpp"

namespace toneprobe::cli {

struct ResponsePlan {
    StimulusOptions stimulus;  // kind None: the plan names no stimulus
    std::optional<unsigned> resolutionPerOctave;
    std::optional<unsigned> smoothingPerOctave;
    std::optional<double> minLevelDbfs;
    measure::ResponseMask mask;  // validated
};

// Reads the table (TOML reaches it as JSON).  `plan` names the plan in
// messages.  Throws ToolError naming the plan and the key.
ResponsePlan read_response_table(const nlohmann::json& table, const std::string& plan);

}  // namespace toneprobe::cli
