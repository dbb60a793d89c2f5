// The options that describe a sweep or a stepped sine, as `generate` and
// `response` take them:
//   --sweep F1:F2 [--seconds T]
//   --steps F1:F2 [--per-octave N] [--step-seconds S] [--settle S]
//   [--lead S] [--tail S] [--level-dbfs L]
// Each is a row of the measurement layer's response settings table, which
// names, explains and checks it.
#pragma once

#include <CLI/CLI.hpp>

#include "stimulus_options.hpp"

namespace toneprobe::cli {

// Which command takes them.  generate has --seconds, --level-dbfs and
// --rate of its own (the tone's), which serve the stimulus too; response
// gets --seconds and --level-dbfs here and takes the rate from each
// recording.  loopback has --seconds, --tone-dbfs, --rate and --settle of
// its own, which it copies into the stimulus before finish_stimulus.
enum class StimulusCommand { Generate, Response, Loopback };

// Adds the options to `app`.  For generate, --sweep and --steps exclude the
// tone's options (--freq, --amplitude, --harmonic, --noise-dbfs), for
// loopback its --freq; they must be added before.
void add_stimulus_options(CLI::App& app, StimulusOptions& options, StimulusCommand command);

// Once `app` is parsed: the kind, and the parameters given copied where
// they belong.  Throws ToolError for options that do not go together.
void finish_stimulus(const CLI::App& app, StimulusOptions& options, StimulusCommand command);

}  // namespace toneprobe::cli
