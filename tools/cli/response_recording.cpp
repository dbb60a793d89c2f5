/*
 * Settles what a recording is to be judged by, then reads the recording and measures its response.
 * The two public ways to make a job, from a plan's path or from its text, both merge the command
 * line's options with the plan's table in one shared helper. Reading then takes blocks from a
 * source, picks out one channel and feeds it to the analyser that suits the stimulus. The mask is
 * only carried along in the job; it is not applied here.
 */
#include "response_recording.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "display_text.hpp"
#include "test_plan.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

// Also the size of the single-channel buffer, so a read must not return more frames than this.
constexpr std::size_t kBlockFrames = 16384;  // sample frames read at a time

// The run put together from the plan's [response] table, once read.
ResponseJob response_job(const ResponseOptions& options, const std::optional<ResponsePlan>& table,
                         const std::string& planName) {
    // An empty name stands for no plan at all, in which case a missing table is no error.
    if (!planName.empty() && !table) {
        throw ToolError(fmt::format("{}: the plan has no [response] table", planName));
    }
    const ResponsePlan plan = table.value_or(ResponsePlan{});
    ResponseJob job;
    // The stimulus is taken whole from one side: one given on the command line replaces the plan's
    // entirely, and their keys are never mixed.
    job.stimulus = options.stimulus.kind != StimulusKind::None ? options.stimulus : plan.stimulus;
    if (job.stimulus.kind == StimulusKind::None) {
        throw ToolError(fmt::format("{}: its [response] table names no stimulus (sweep or steps), and neither "
                                    "--sweep nor --steps was given",
                                    planName));
    }
    // The command line wins over the plan, and the plan over the default already in job.settings.
    // With no option and 24 in the plan, the result is 24.
    job.settings.resolution_per_octave =
        options.resolutionPerOctave.value_or(plan.resolutionPerOctave.value_or(job.settings.resolution_per_octave));
    job.settings.smoothing_per_octave =
        options.smoothingPerOctave.value_or(plan.smoothingPerOctave.value_or(job.settings.smoothing_per_octave));
    job.settings.min_level_dbfs =
        options.minLevelDbfs.value_or(plan.minLevelDbfs.value_or(job.settings.min_level_dbfs));
    job.mask = plan.mask;
    return job;
}

}  // namespace

ResponseJob response_job(const ResponseOptions& options) {
    if (options.planPath.empty()) {
        return response_job(options, std::nullopt, "");
    }
    std::optional<ResponsePlan> table;
    std::string planText;
    SettingsLayer layer = read_test_plan(options.planPath, &planText, &table);
    ResponseJob job = response_job(options, table, display_name(options.planPath));
    job.planText = std::move(planText);
    job.plan = std::move(layer);
    return job;
}

ResponseJob response_job(const ResponseOptions& options, const std::string& planText, const std::string& planName) {
    // Empty text means no plan whatever planName says, so an empty name is passed on to avoid the
    // missing-table error.
    if (planText.empty()) {
        return response_job(options, std::nullopt, "");
    }
    std::optional<ResponsePlan> table;
    SettingsLayer layer = parse_test_plan(planText, planName, &table);
    ResponseJob job = response_job(options, table, planName);
    job.planText = planText;
    job.plan = std::move(layer);
    return job;
}

RecordingResponse read_recording_response(const ResponseOptions& options, const ResponseJob& job,
                                          const std::string& path, const std::string& name) {
    const std::unique_ptr<sources::SampleSource> source = sources::open_source(path, name, options.open);
    return read_recording_response(options, job, *source, name);
}

RecordingResponse read_recording_response(const ResponseOptions& options, const ResponseJob& job,
                                          sources::SampleSource& source, const std::string& name) {
    const sources::StreamInfo& stream = source.info();
    // Channels count from 0, so a stereo recording takes 0 and 1. The check must come before
    // reading, because the number is used as an index into each block.
    if (options.channel >= stream.channels) {
        throw ToolError(fmt::format("{}: --channel {}: the recording has {} channel{}", name, options.channel,
                                    stream.channels, stream.channels == 1 ? "" : "s"));
    }
    RecordingResponse result;
    result.sampleRate = stream.sample_rate;
    result.stimulus = job.stimulus;
    // The rate comes from the recording and must be set before an analyser is built from these
    // parameters. It goes into the result's copy, so the same job can serve recordings of
    // different rates.
    result.stimulus.sweep.sample_rate = stream.sample_rate;
    result.stimulus.steps.sample_rate = stream.sample_rate;
    // Generic because the two analysers return different types from finish(); both only need
    // feed() and finish().
    const auto read = [&](auto& analyser) {
        std::vector<std::int16_t> block(kBlockFrames * stream.channels);
        std::vector<std::int16_t> channel(kBlockFrames);
        for (std::size_t frames = source.read(block); frames > 0; frames = source.read(block)) {
            for (std::size_t i = 0; i < frames; ++i) {
                // Frames are interleaved: in stereo, channel 1 of frame 3 is block[3 * 2 + 1] =
                // block[7].
                channel[i] = block[i * stream.channels + options.channel];
            }
            analyser.feed(std::span<const std::int16_t>(channel.data(), frames));
        }
        // Taken after the last read, so that anything the source notes while reading is included.
        result.notes = source.notes();
        return analyser.finish();
    };
    if (result.stimulus.kind == StimulusKind::Steps) {
        // Resolution and smoothing play no part for a stepped sine, so only the minimum level is
        // passed on.
        measure::SteppedAnalyser analyser(result.stimulus.steps, job.settings.min_level_dbfs);
        measure::SteppedResponse stepped = read(analyser);
        result.response = std::move(stepped.response);
        result.steps = std::move(stepped.steps);
    } else {
        measure::SweepAnalyser analyser(result.stimulus.sweep, job.settings);
        result.response = read(analyser);
    }
    return result;
}

}  // namespace toneprobe::cli
