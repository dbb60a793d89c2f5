#include "loopback_recording.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "live_run.hpp"
#include "portaudio_devices.hpp"

namespace toneprobe::cli {
namespace {

// How long the output may take to run steadily once started: through
// ALSA's pulse plugin at a rate the server resamples, it runs dry and
// restarts until one start wins a race with the server, which a loaded
// machine makes rarer (more than 5 s seen).
constexpr auto kSteadyOutputDeadline = std::chrono::seconds(15);

}  // namespace

std::optional<measure::Delay> find_sequence(const std::vector<std::int16_t>& recording, const LoopbackOptions& options,
                                            unsigned probe, std::uint64_t from, std::uint64_t to,
                                            const std::vector<std::int16_t>& sequence) {
    std::vector<std::int16_t> channel;
    for (std::uint64_t n = from; n < to; ++n) {
        channel.push_back(recording[n * options.channels + probe]);
    }
    return measure::find_delay(sequence, channel, options.rate);
}

Recorded play_and_record(const LoopbackOptions& options, const Stimulus& stimulus, unsigned probe, LiveWatchdog& watchdog) {
    const devices::PortAudioSession session;
    devices::StreamSettings settings;
    settings.input = devices::choose_device(options.input, devices::Direction::Input);
    settings.output = devices::choose_device(options.output, devices::Direction::Output);
    settings.sample_rate = options.rate;
    settings.input_channels = options.channels;
    settings.output_channels = options.channels;
    settings.ring_frames = ring_frames(options);
    settings.playback = stimulus.samples;
    devices::LiveStream stream(std::move(settings));
    Recorded result;
    std::vector<std::int16_t> block(static_cast<std::size_t>(options.rate / 10) * options.channels);
    result.samples.reserve((stimulus.frames + options.rate) * options.channels);
    std::uint64_t recorded = 0;
    std::optional<devices::StreamFaults> settled;  // what went wrong before sequenceStart, settling, does not count
    stream.start(kLiveStartup);
    const auto playbackDeadline = std::chrono::steady_clock::now() + kSteadyOutputDeadline;
    std::optional<std::uint64_t> began;
    // Frames the ring had no room for count as delivered: they will not come.
    while (!began || recorded + stream.faults().ring_lost_frames < *began + stimulus.frames) {
        began = stream.playback_began_at();
        if (!began && std::chrono::steady_clock::now() >= playbackDeadline) {
            throw devices::DeviceError(fmt::format(
                "the output kept running dry for {} s after it started, so the stimulus was never played",
                kSteadyOutputDeadline.count()));
        }
        const std::size_t frames = stream.read(block, kLiveStall);
        result.samples.insert(result.samples.end(), block.begin(),
                              block.begin() + static_cast<std::ptrdiff_t>(frames * options.channels));
        recorded += frames;
        watchdog.progress();
        if (!settled && stream.played_frames() >= stimulus.sequenceStart) {
            settled = stream.faults();
        }
    }
    stream.stop();
    // From where the playback began, as long as the stimulus (short by what the ring lost).
    const std::size_t from = std::min<std::size_t>(*began * options.channels, result.samples.size());
    result.samples.erase(result.samples.begin(), result.samples.begin() + static_cast<std::ptrdiff_t>(from));
    result.samples.resize(stimulus.frames * options.channels, 0);
    result.faults = stream.faults();
    if (settled) {
        result.faults.input_overflows -= settled->input_overflows;
        result.faults.output_underflows -= settled->output_underflows;
        result.faults.ring_lost_frames -= settled->ring_lost_frames;
    }
    result.streamLatencyMs = 1000.0 * (stream.input_latency_seconds() + stream.output_latency_seconds());
    if (stimulus.sequence.empty()) {
        return result;
    }
    // Up to the longest round trip past the first sequence, not through a long tone.
    const std::uint64_t tail = stimulus.frames - stimulus.secondSequenceStart - stimulus.sequence.size();
    const std::uint64_t firstEnd =
        std::min(stimulus.secondSequenceStart, stimulus.sequenceStart + stimulus.sequence.size() + tail);
    result.sequence = find_sequence(result.samples, options, probe, 0, firstEnd, stimulus.sequence);
    if (result.sequence) {
        const std::optional<double> heard =
            stream.recorded_at(static_cast<double>(*began) + result.sequence->refined_samples);
        const std::optional<double> sent = stream.played_at(static_cast<double>(stimulus.sequenceStart));
        if (heard && sent) {
            result.roundTripMs = 1000.0 * (*heard - *sent);
        }
    }
    return result;
}

}  // namespace toneprobe::cli
