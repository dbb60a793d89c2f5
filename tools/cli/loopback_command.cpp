// `toneprobe loopback`: play a stimulus while recording, find it in the
// recording, and judge the tone's frames and glitches as analyze judges a
// file (a sweep or steps: loopback_response.hpp).
#include <fmt/format.h>

#include "commands.hpp"
#include "display_text.hpp"
#include "latency.hpp"
#include "live_run.hpp"
#include "live_watchdog.hpp"
#include "loopback_recording.hpp"
#include "loopback_response.hpp"
#include "loopback_stimulus.hpp"
#include "ordered_output.hpp"
#include "report_fields.hpp"
#include "run_storer.hpp"
#include "sha256.hpp"
#include "tool_error.hpp"
#include "wav_format.hpp"

namespace toneprobe::cli {
namespace {

constexpr double kDefaultToneHz = 1000.0;

// The tone of each channel: as given, else what the channel expects, else 1 kHz.
std::vector<double> tones(const LoopbackOptions& options, const std::vector<measure::ChannelPlan>& plans) {
    // This may be one frequency for several channels: finish_loopback lets through either a single
    // one or exactly one per channel.
    if (!options.freqs.empty()) {
        return options.freqs;
    }
    std::vector<double> freqs(options.channels, kDefaultToneHz);
    for (const measure::ChannelPlan& plan : plans) {
        if (plan.limits.expect_hz) {
            // The plan's channel is used as an index, so it must lie below options.channels, the
            // count the plans were made for.
            freqs[plan.channel] = *plan.limits.expect_hz;
        }
    }
    return freqs;
}

// loopback --store: the run kept as analyze keeps a file's, with the tone
// as its recording and the settings that judge that recording again.
std::optional<RunStorer> loopback_storer(const LoopbackOptions& options, const LiveSetup& setup) {
    JudgingFacts facts;
    if (!options.planPath.empty()) {
        facts.plan = {display_name(options.planPath), setup.planText, store::sha256_hex(setup.planText)};
    }
    // Kept as arguments for analyze, built by judging_arguments when the command line was
    // finished.
    facts.settings = Json(options.judgingArguments).dump();
    return optional_run_storer("loopback", options.store, setup.settings.plan, std::move(facts), {""});
}

}  // namespace

int run_loopback(const LoopbackOptions& options) {
    if (options.response.stimulus.kind != StimulusKind::None) {
        return run_loopback_response(options);
    }
    LiveSetup setup = live_setup(options, "loopback");
    std::optional<RunStorer> storer = loopback_storer(options, setup);
    InputDescription& input = setup.input;
    if (options.settleSeconds > 0) {
        // Only a positive settling time replaces the skip; at 0 the one from the resolved settings
        // stands.
        input.selection.skip_seconds = options.settleSeconds;
    }
    const Stimulus stimulus = make_stimulus(options, tones(options, input.plans));
    // The reports describe the tone alone, not the silence and sequences recorded around it.
    input.stream->declared_frames = stimulus.toneFrames;

    // The first channel that is judged also serves to find the sequences, so `plans` must not be
    // empty.
    const unsigned probe = input.plans.front().channel;
    Recorded recorded;
    try {
        // Lives only inside this block: its destructor disarms it once the recording is in, so the
        // analysis below may take as long as it needs.
        LiveWatchdog watchdog("loopback: the audio device or its server stopped answering; the run was ended");
        recorded = play_and_record(options, stimulus, probe, watchdog);
    } catch (const devices::DeviceError& error) {
        throw ToolError(std::string("loopback: ") + error.what());
    }
    const std::vector<std::int16_t>& recording = recorded.samples;
    const devices::StreamFaults& faults = recorded.faults;

    FileOutcome outcome;
    outcome.live.emplace();
    record_faults(*outcome.live, faults, ring_frames(options));
    outcome.live->streamLatencyMs = recorded.streamLatencyMs;
    // Saved before the checks below can throw, so a run that ends on a stream fault or an unfound
    // stimulus still leaves its recording to look at.
    if (!options.saveDir.empty()) {
        outcome.live->savedRecording =
            save_recording(options.saveDir, "loopback", options.rate, options.channels, recording);
    }
    if (faults.any()) {
        throw ToolError(stream_fault_message("loopback", faults));
    }

    // Where each sequence came back: the round trip, where the tone starts,
    // and whether the path kept its timing through the tone.
    const std::optional<measure::Delay>& delay = recorded.sequence;
    if (!delay) {
        throw ToolError(
            fmt::format("loopback: the stimulus was not found in channel {} of the recording; is the "
                        "output connected to the input?",
                        probe));
    }
    if (!recorded.roundTripMs) {
        throw ToolError("loopback: the callbacks around the stimulus were not timed, so its round trip is unknown");
    }
    // The reported latency comes from the timed callbacks, while `shift` below is a distance in
    // recorded frames and serves only to place the tone.
    outcome.live->latencyMs = *recorded.roundTripMs;
    // With the sequence played at frame 24000 and found at 24480, the shift is 480 frames, 10 ms
    // at 48 kHz, and a tone played from frame 60000 is read from 60480. The arithmetic is signed
    // so that a sequence found early gives a negative shift instead of wrapping.
    const std::int64_t shift =
        static_cast<std::int64_t>(delay->samples) - static_cast<std::int64_t>(stimulus.sequenceStart);
    const std::int64_t toneStart = static_cast<std::int64_t>(stimulus.toneStart) + shift;
    // The test for a negative start must come first, as the cast after it would turn one into a
    // huge number. Together they keep the whole tone within stimulus.frames, which the span below
    // relies on.
    if (toneStart < 0 || static_cast<std::uint64_t>(toneStart) + stimulus.toneFrames > stimulus.frames) {
        throw ToolError(
            fmt::format("loopback: the stimulus came back {:.1f} ms later in the recording than it was "
                        "played, more than the {:.0f} ms the stimulus leaves for it",
                        1000.0 * static_cast<double>(shift) / options.rate, kMaxLatencySeconds * 1000));
    }
    const std::optional<measure::Delay> second =
        find_sequence(recording, options, probe, stimulus.secondSequenceStart, stimulus.frames, stimulus.sequence);
    // A second sequence that is not found is no error; the drift is then left unset.
    if (second) {
        // second->samples counts from secondSequenceStart, so the drift comes down to that offset
        // minus the shift: 483 against 480 is a drift of 3 frames, and 0 means the timing held.
        outcome.live->latencyDriftSamples = static_cast<std::int64_t>(stimulus.secondSequenceStart + second->samples) -
                                            static_cast<std::int64_t>(stimulus.secondSequenceStart) - shift;
    }

    // The tone, timed from its own start, judged as a file is.
    const std::span<const std::int16_t> tone(
        recording.data() + static_cast<std::uint64_t>(toneStart) * options.channels,
        stimulus.toneFrames * options.channels);
    std::unique_ptr<RunReport> report = make_run_report(options.output_format, false);
    if (storer) {
        // The store gets the tone cut out at its own start, the same samples the session below is
        // fed, so judging the kept file again begins at the same frame.
        std::string wav = wav_header(options.channels, options.rate, stimulus.toneFrames);
        append_pcm16(tone, wav);
        storer->recorded(0, std::move(wav));
        report = storer->wrap(std::move(report));
    }
    OrderedOutput output(1);
    output.write_direct(report->begin());
    // The file's report writes through `output` by reference, so `output` has to be declared
    // before it and outlive it.
    const std::unique_ptr<FileReport> file = report->file([&output](std::string_view text) { output.write(0, text); });
    file->begin(input);
    measure::CheckSession check = live_session(input);
    LiveFrameReporter reporter(*file, input);
    check.feed(tone, reporter);
    // finish() takes the reporter as well, so anything it still reports goes out before file->end
    // closes the entry.
    outcome.result = check.finish(reporter);
    outcome.notes = outcome.result.notes;
    outcome.status = status_of(outcome.result);
    file->end(input, outcome);
    output.finish(0);
    RunOutcome run;
    run.files = 1;
    run.passed = outcome.status == FileStatus::Pass ? 1 : 0;
    // Any status other than Pass counts as failed, so the two always add up to the one file.
    run.failed = 1 - run.passed;
    output.write_direct(report->end(run));
    return run.exit_status();
}

}  // namespace toneprobe::cli
