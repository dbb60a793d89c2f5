// Test plans: a device's limits and each channel's tone in a file, TOML or
// JSON, so that a rig runs `toneprobe analyze --plan speaker.toml rec.wav`.
//
//   device = "phone speaker"       # what the plan is for, shown in reports
//   require = "all"                # or the percentage of frames that must pass: 95
//   skip = 0.5                     # seconds of settling time to drop
//   channels = "all"               # or 0, or [0, 1]; default: the [[channel]] ones, else 0
//   hop = 4096                     # also offset, frames
//   store = "runs.sqlite"          # where analyze keeps its runs, unless --store says (a path or a postgresql:// URL)
//   keep_recordings = "kept"       # and the recordings, by their SHA-256, unless --keep-recordings says
//
//   [limits]                       # for every channel
//   low = 1000                     # MagnitudeCheck power limits, with high
//   high = 1000000000
//   max_thd_db = -40
//   min_snr_db = 50
//   level_dbfs = [-30, -3]         # [min, max]
//   min_level = -60                # the silent guard
//   tolerance = 2.0                # Hz, or "1%"
//
//   [[channel]]
//   index = 0
//   expect = 1000                  # FreqCheck target in Hz; any [limits] key may be set here too
//
//   [response]                     # what `toneprobe response` reads: see response_plan.hpp
//
// A JSON plan has the same keys: {"device": ..., "limits": {...}, "channel": [{...}]}.
// Unknown keys are errors, so that a misspelt limit is never silently ignored.
#pragma once

#include <optional>
#include <string>

#include "analysis_settings.hpp"
#include "response_plan.hpp"

namespace toneprobe::cli {

// Reads the plan at `path`: TOML unless the name ends in ".json".  Throws
// ToolError naming the file and the key for anything it cannot use, and
// for "-": a plan is a file, never standard input.  `planText`, when given,
// receives the plan's bytes as read; `response`, when given, its
// [response] table (see response_plan.hpp), which is checked either way.
SettingsLayer read_test_plan(const std::string& path, std::string* planText = nullptr,
                             std::optional<ResponsePlan>* response = nullptr);

// The plan `text`, as read from the file `name` (JSON when it ends in
// ".json"); throws ToolError as read_test_plan does.
SettingsLayer parse_test_plan(const std::string& text, const std::string& name,
                              std::optional<ResponsePlan>* response = nullptr);

}  // namespace toneprobe::cli
