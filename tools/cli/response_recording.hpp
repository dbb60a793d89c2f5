// What `response` and `limits` share: the stimulus and reading settings a
// run uses (the command line over the plan), and one recording fed block by
// block through the measurement layer's sweep analyser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "response.hpp"
#include "response_mask.hpp"
#include "response_options.hpp"
#include "sample_source.hpp"
#include "settings_layer.hpp"
#include "stepped_response.hpp"

namespace toneprobe::cli {

struct ResponseJob {
    StimulusOptions stimulus;  // its sample rates set per recording
    measure::ResponseSettings settings;
    measure::ResponseMask mask;  // the plan's; none without a plan
    std::string planText;        // the plan's bytes as read; empty without a plan
    measure::SettingsLayer plan;  // the rest of the plan (its store, kept recordings)
};

// Reads the plan, when there is one, and puts the run together.  Throws
// ToolError for a plan without a [response] table, or no stimulus at all.
// A stepped sine is read with resolution and smoothing set aside: its
// points are its steps.
ResponseJob response_job(const ResponseOptions& options);

// The same with the plan `planText` (a stored one, named `planName`)
// instead of options.planPath; an empty text is no plan.
ResponseJob response_job(const ResponseOptions& options, const std::string& planText, const std::string& planName);

struct RecordingResponse {
    std::uint32_t sampleRate = 0;
    StimulusOptions stimulus;  // at the recording's rate
    measure::SweepResponse response;
    std::vector<measure::SteppedFrame> steps;  // a stepped sine's frames, judged
    std::vector<std::string> notes;  // the source's
};

// The response of channel options.channel of the recording at `path`,
// named `name` in messages.  Throws sources::SourceError, ToolError and
// std::invalid_argument (parameters the layer refuses at this rate).
RecordingResponse read_recording_response(const ResponseOptions& options, const ResponseJob& job,
                                          const std::string& path, const std::string& name);
// The same from a source already open (a live recording held in memory).
RecordingResponse read_recording_response(const ResponseOptions& options, const ResponseJob& job,
                                          sources::SampleSource& source, const std::string& name);

}  // namespace toneprobe::cli
