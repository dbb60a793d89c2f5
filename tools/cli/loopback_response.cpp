/*
 * Plays the sweep or the steps once, records it, and judges the recording through the functions
 * that judge response's files. The stimulus fixes the frame positions, play_and_record returns
 * samples lined up with them, and one view of those samples feeds the saved file, the judging and
 * the store alike. Stream faults end the run after the saving and before the judging. The report
 * is written before the store record and the picture.
 */
#include "loopback_response.hpp"

#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "byte_files.hpp"
#include "display_text.hpp"
#include "live_run.hpp"
#include "live_watchdog.hpp"
#include "loopback_recording.hpp"
#include "loopback_stimulus.hpp"
#include "ordered_output.hpp"
#include "response_judging.hpp"
#include "response_plot.hpp"
#include "response_recording.hpp"
#include "response_report.hpp"
#include "response_run_record.hpp"
#include "response_storer.hpp"
#include "sample_source.hpp"
#include "store.hpp"
#include "tool_error.hpp"
#include "wav_format.hpp"

namespace toneprobe::cli {

int run_loopback_response(const LoopbackOptions& options) {
    const ResponseOptions& response = options.response;
    InputFiles inputs;
    if (!response.planPath.empty()) {
        inputs.add(response.planPath);
    }
    // Refused before anything is played, so a wrong path does not cost a recording;
    // write_all_bytes is given the same inputs at the end.
    if (!response.plotPath.empty() && inputs.holds(response.plotPath)) {
        throw ToolError(
            fmt::format("loopback: --plot {} is the plan; it is not overwritten", display_name(response.plotPath)));
    }
    ResponseJob job = response_job(response);
    // The analysis has to count in the rate the devices run at: one second of the recording is
    // options.rate frames.
    job.stimulus.sweep.sample_rate = options.rate;
    job.stimulus.steps.sample_rate = options.rate;
    const Stimulus stimulus = make_response_stimulus(options);
    std::optional<RunStorer> storer = response_storer("loopback", response, job, {""});

    const std::string recordedAt = store::utc_now();
    Recorded recorded;
    try {
        LiveWatchdog watchdog("loopback: the audio device or its server stopped answering; the run was ended");
        recorded = play_and_record(options, stimulus, response.channel, watchdog);
    } catch (const devices::DeviceError& error) {
        throw ToolError(std::string("loopback: ") + error.what());
    }
    // From where the layer's stimulus was played: what response reads in a
    // file generate wrote, delayed by the path.
    const std::span<const std::int16_t> played(recorded.samples.data() + stimulus.toneStart * options.channels,
                                               stimulus.toneFrames * options.channels);
    std::string saved;
    // Saved before the faults are looked at, so a recording spoilt by an overflow or an underflow
    // is still there to inspect after the error.
    if (!options.saveDir.empty()) {
        saved = save_recording(options.saveDir, "loopback", options.rate, options.channels, played);
    }
    if (recorded.faults.any()) {
        throw ToolError(stream_fault_message("loopback", recorded.faults));
    }

    const std::string name = "loopback recording";
    const std::unique_ptr<sources::SampleSource> source =
        sources::memory_source(played, options.rate, options.channels, name);
    ResponseResult result;
    try {
        result = judged_response(read_recording_response(response, job, *source, name), job, name, response.channel);
    } catch (const std::invalid_argument& error) {
        throw ToolError(fmt::format("loopback: {}", error.what()));
    }
    // The store keeps the recording judged, as a WAV file, and what judging
    // it again gives; where --save put it is the live run's alone.
    std::optional<store::RunRecord> record;
    if (storer) {
        // The header announces toneFrames frames, which is just what played holds: 100000 frames
        // of 2 channels are 200000 samples, or 400000 bytes.
        std::string wav = wav_header(options.channels, options.rate, stimulus.toneFrames);
        append_pcm16(played, wav);
        storer->recorded(0, std::move(wav));
        record = response_run_record(result, recordedAt);
    }
    if (!saved.empty()) {
        // The record was made from the result before this note existed, so the note has to go into
        // both.
        result.notes.push_back(fmt::format("the recording is kept as {}", display_name(saved)));
        if (record) {
            record->notes.push_back({"note", result.notes.back()});
        }
    }

    const std::unique_ptr<ResponseReport> report = make_response_report(response.output, false);
    OrderedOutput output(1);
    output.write_direct(report->begin());
    output.write_direct(report->file(result));
    if (storer) {
        // The record exists whenever the storer does, as it was made under the same condition
        // above.
        storer->keep(0, *std::move(record));
    }
    if (!response.plotPath.empty()) {
        write_all_bytes(response.plotPath, response_svg(result, job.mask), "response picture", inputs);
    }
    RunOutcome run;
    run.files = 1;
    // Any status but Pass counts as failed, so the two counts add up to 1.
    run.passed = result.status == FileStatus::Pass ? 1 : 0;
    run.failed = 1 - run.passed;
    output.write_direct(report->end(run));
    return run.exit_status();
}

}  // namespace toneprobe::cli
