// `toneprobe monitor`: record an input device and report each frame and
// glitch as it comes, with a running tally, until Ctrl-C or --seconds.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>

#include <fmt/format.h>

#include "commands.hpp"
#include "diagnostics.hpp"
#include "live_run.hpp"
#include "live_watchdog.hpp"
#include "ordered_output.hpp"
#include "portaudio_devices.hpp"
#include "report_fields.hpp"
#include "tool_error.hpp"

namespace toneprobe::cli {
namespace {

constexpr std::uint64_t kTallyEveryFrames = 10;  // text: a tally line every so many frames

std::atomic<bool> interrupted{false};

// Only sets the flag, as little else is allowed in a signal handler; the loop in run_monitor sees
// it once the current read has returned.
extern "C" void on_interrupt(int) { interrupted.store(true); }

// The frames as the report writes them, and the running tally after each.
class MonitorSink final : public measure::CheckSink {
public:
    // Keeps references to the reporter, the session and the output, so they must outlive the sink;
    // run_monitor declares them before it.
    MonitorSink(LiveFrameReporter& reporter, const measure::CheckSession& session, OutputFormat format,
                OrderedOutput& output)
        : reporter_(reporter), session_(session), format_(format), output_(output) {}

    void on_frame(const measure::FrameReport& frame,
                  std::span<const std::int16_t, measure::kFrameLength> samples) override {
        reporter_.on_frame(frame, samples);
        measure::Tally total;
        // Summed afresh for each frame over all the session's tallies, so no second total is kept
        // here that could drift from them.
        for (const measure::Tally& tally : session_.tallies()) {
            total.add(tally);
        }
        const std::uint64_t failed = total.frames - total.passed_frames;
        // JSONL gets a tally after each frame, text only when the total is a multiple of 10, and
        // other formats none.
        if (format_ == OutputFormat::Jsonl) {
            output_.write(0, dump_line({{"type", "tally"},
                                        {"schema_version", kSchemaVersion},
                                        {"time_s", frame.start_s},
                                        {"frames", total.frames},
                                        {"passed_frames", total.passed_frames},
                                        {"failed_frames", failed}}) +
                                 '\n');
        } else if (format_ == OutputFormat::Text && total.frames % kTallyEveryFrames == 0) {
            output_.write(0, fmt::format("tally at {:.1f} s: {} frames, {} pass, {} fail\n", frame.start_s,
                                         total.frames, total.passed_frames, failed));
        }
    }

    void on_glitch(const ChannelGlitch& glitch) override { reporter_.on_glitch(glitch); }

private:
    LiveFrameReporter& reporter_;
    const measure::CheckSession& session_;
    OutputFormat format_;
    OrderedOutput& output_;
};

}  // namespace

int run_monitor(const MonitorOptions& options) {
    LiveSetup setup = live_setup(options, "monitor");
    const InputDescription& input = setup.input;
    // 2.5 s at 48 kHz is 120000 frames. 0 stands for no limit: the run then lasts until a signal
    // or a device error.
    const std::uint64_t wanted =
        options.seconds > 0 ? static_cast<std::uint64_t>(std::llround(options.seconds * options.rate)) : 0;

    const std::unique_ptr<RunReport> report = make_run_report(options.output_format, false);
    OrderedOutput output(1);
    FileOutcome outcome;
    outcome.live.emplace();
    measure::CheckSession check = live_session(input);
    const std::unique_ptr<FileReport> file = report->file([&output](std::string_view text) { output.write(0, text); });
    LiveFrameReporter reporter(*file, input);
    MonitorSink sink(reporter, check, options.output_format, output);

    // Outside the try because the stream is gone once an exception has left it; the copy taken
    // after each block is then what the report uses.
    devices::StreamFaults faults;
    std::optional<std::string> failure;
    try {
        // Declared first, so that it also watches the stream's and the session's teardown.
        LiveWatchdog watchdog("monitor: the audio device or its server stopped answering; the run was ended");
        const devices::PortAudioSession session;
        devices::StreamSettings settings;
        settings.input = devices::choose_device(options.input, devices::Direction::Input);
        settings.sample_rate = options.rate;
        settings.input_channels = options.channels;
        settings.ring_frames = ring_frames(options);
        devices::LiveStream stream(std::move(settings));
        output.write_direct(report->begin());
        file->begin(input);

        // Cleared before the handlers go in, so a signal caught while the stream starts is not
        // wiped out and ends the loop before its first read.
        interrupted.store(false);
        std::signal(SIGINT, on_interrupt);
        std::signal(SIGTERM, on_interrupt);
        stream.start(kLiveStartup);
        std::vector<std::int16_t> block(static_cast<std::size_t>(options.rate / 10) * options.channels);
        std::uint64_t recorded = 0;
        // --seconds counts the frames the device gave, those the ring had no
        // room for included: they will not come, and the run still ends on time.
        while (!interrupted.load()) {
            // With 47000 frames read and 1000 lost, 48000 were offered, and a run of 1 s at 48 kHz
            // ends.
            const std::uint64_t offered = recorded + stream.faults().ring_lost_frames;
            if (wanted > 0 && offered >= wanted) {
                break;
            }
            // The last block is cut to what is still wanted: at 48 kHz, 117600 of 120000 frames
            // offered leave 2400 to read instead of 4800. The subtraction cannot wrap, as the
            // check above leaves the loop once offered reaches wanted.
            const std::size_t room = wanted == 0 ? block.size() / options.channels
                                                 : std::min<std::uint64_t>(block.size() / options.channels,
                                                                           wanted - offered);
            const std::size_t frames =
                stream.read(std::span(block.data(), room * options.channels), kLiveStall);
            // Only the frames just read are passed on; the rest of the block may still hold an
            // earlier read.
            const std::span<const std::int16_t> samples(block.data(), frames * options.channels);
            recorded += frames;
            watchdog.progress();
            check.feed(samples, sink);
            faults = stream.faults();
        }
        faults = stream.faults();
        watchdog.progress();
    } catch (const devices::DeviceError& error) {
        // Kept instead of thrown on, so that the frames checked so far are still finished and
        // reported, with the failure as the outcome's error.
        failure = std::string("monitor: ") + error.what();
    }
    // Nothing polls the flag from here on, so the default action is put back and a further Ctrl-C
    // ends the process at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    // Runs after a device failure too. It is given the sink, so it has to come before file->end
    // and output.finish.
    outcome.result = check.finish(sink);
    outcome.notes = outcome.result.notes;
    outcome.status = status_of(outcome.result);
    record_faults(*outcome.live, faults, ring_frames(options));
    // Faults in the stream make the run an error even if every frame passed; a device error caught
    // above keeps its own message.
    if (!failure && faults.any()) {
        failure = stream_fault_message("monitor", faults);
    }
    if (failure) {
        outcome.status = FileStatus::Error;
        outcome.error = *failure;
    }
    if (outcome.status == FileStatus::Error) {
        report_error(outcome.error);
    }
    file->end(input, outcome);
    output.finish(0);
    RunOutcome run;
    run.files = 1;
    // Counted from the final status, after a failure has replaced what the checks gave.
    run.passed = outcome.status == FileStatus::Pass ? 1 : 0;
    run.failed = outcome.status == FileStatus::Fail ? 1 : 0;
    run.errors = outcome.status == FileStatus::Error ? 1 : 0;
    output.write_direct(report->end(run));
    return run.exit_status();
}

}  // namespace toneprobe::cli
