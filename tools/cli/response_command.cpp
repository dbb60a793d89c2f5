// `toneprobe response`: each recording fed block by block into the
// measurement layer's sweep analyser, judged against the plan's mask, and
// reported as it is done.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "commands.hpp"
#include "diagnostics.hpp"
#include "display_text.hpp"
#include "response.hpp"
#include "response_plot.hpp"
#include "response_report.hpp"
#include "test_plan.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::size_t kBlockFrames = 16384;  // sample frames read at a time

// What every recording of the run is judged by.
struct ResponseJob {
    StimulusOptions stimulus;  // its sample rates set per recording
    measure::ResponseSettings settings;
    measure::ResponseMask mask;
};

ResponseJob response_job(const ResponseOptions& options) {
    ResponsePlan plan;
    if (!options.planPath.empty()) {
        const SettingsLayer layer = read_test_plan(options.planPath);
        if (!layer.response) {
            throw ToolError(fmt::format("{}: the plan has no [response] table", display_name(options.planPath)));
        }
        plan = *layer.response;
    }
    ResponseJob job;
    job.stimulus = options.stimulus.kind != StimulusKind::None ? options.stimulus : plan.stimulus;
    if (job.stimulus.kind == StimulusKind::None) {
        throw ToolError(fmt::format("{}: its [response] table names no stimulus (sweep or steps), and neither "
                                    "--sweep nor --steps was given",
                                    display_name(options.planPath)));
    }
    if (job.stimulus.kind == StimulusKind::Steps) {
        throw ToolError("response: recordings of a stepped sine are not judged yet; use --sweep");
    }
    job.settings.resolution_per_octave =
        options.resolutionPerOctave.value_or(plan.resolutionPerOctave.value_or(job.settings.resolution_per_octave));
    job.settings.smoothing_per_octave =
        options.smoothingPerOctave.value_or(plan.smoothingPerOctave.value_or(job.settings.smoothing_per_octave));
    job.settings.min_level_dbfs = options.minLevelDbfs.value_or(plan.minLevelDbfs.value_or(job.settings.min_level_dbfs));
    job.mask = plan.mask;
    return job;
}

// One recording, from opening it to its verdict.  Faults of the input
// become an Error result, their line already on stderr.
ResponseResult judge_recording(const ResponseOptions& options, const ResponseJob& job, const std::string& path) {
    ResponseResult result;
    result.name = display_name(path);
    result.channel = options.channel;
    try {
        const std::unique_ptr<sources::SampleSource> source = sources::open_source(path, result.name, options.open);
        const sources::StreamInfo& stream = source->info();
        if (options.channel >= stream.channels) {
            throw ToolError(fmt::format("{}: --channel {}: the recording has {} channel{}", result.name,
                                        options.channel, stream.channels, stream.channels == 1 ? "" : "s"));
        }
        result.sampleRate = stream.sample_rate;
        result.stimulus = job.stimulus;
        result.stimulus.sweep.sample_rate = stream.sample_rate;
        result.stimulus.steps.sample_rate = stream.sample_rate;
        measure::SweepAnalyser analyser(result.stimulus.sweep, job.settings);
        std::vector<std::int16_t> block(kBlockFrames * stream.channels);
        std::vector<std::int16_t> channel(kBlockFrames);
        for (std::size_t frames = source->read(block); frames > 0; frames = source->read(block)) {
            for (std::size_t i = 0; i < frames; ++i) {
                channel[i] = block[i * stream.channels + options.channel];
            }
            analyser.feed(std::span<const std::int16_t>(channel.data(), frames));
        }
        result.notes = source->notes();
        result.response = analyser.finish();
        result.verdict = measure::judge_response(result.response, job.mask);
        result.status = result.verdict.reasons.empty() ? FileStatus::Pass : FileStatus::Fail;
    } catch (const sources::SourceError& error) {
        result.error = error.what();
    } catch (const ToolError& error) {
        result.error = error.what();
    } catch (const std::invalid_argument& error) {
        result.error = fmt::format("{}: {}", result.name, error.what());
    } catch (const std::bad_alloc&) {
        result.error = fmt::format("{}: out of memory", result.name);
    }
    if (result.status == FileStatus::Error) {
        report_error(result.error);
    }
    return result;
}

void write_stdout(const std::string& text) {
    if (!text.empty() && (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)) {
        throw ToolError("standard output: cannot write the report");
    }
}

}  // namespace

int run_response(const ResponseOptions& options) {
    InputFiles inputs;
    for (const std::string& file : options.files) {
        inputs.add(file);
    }
    if (!options.planPath.empty()) {
        inputs.add(options.planPath);
    }
    if (!options.plotPath.empty() && inputs.holds(options.plotPath)) {
        throw ToolError(
            fmt::format("response: --plot {} is an input; it is not overwritten", display_name(options.plotPath)));
    }
    const ResponseJob job = response_job(options);
    const bool batch = options.files.size() > 1;
    const std::unique_ptr<ResponseReport> report = make_response_report(options.output, batch);
    write_stdout(report->begin());
    RunOutcome run;
    for (const std::string& path : options.files) {
        const ResponseResult result = judge_recording(options, job, path);
        ++run.files;
        run.passed += result.status == FileStatus::Pass ? 1 : 0;
        run.failed += result.status == FileStatus::Fail ? 1 : 0;
        run.errors += result.status == FileStatus::Error ? 1 : 0;
        write_stdout(report->file(result));
        if (!options.plotPath.empty() && result.status != FileStatus::Error) {
            const ResponsePlot plot{
                .title = fmt::format("Frequency response of {}, channel {}", result.name, result.channel),
                .f1Hz = result.stimulus.sweep.f1_hz,
                .f2Hz = result.stimulus.sweep.f2_hz,
                .response = result.response,
                .mask = job.mask,
                .verdict = result.verdict};
            write_all_bytes(options.plotPath, render_response_svg(plot), "response picture", inputs);
        }
    }
    write_stdout(report->end(run));
    return run.exit_status();
}

}  // namespace toneprobe::cli
