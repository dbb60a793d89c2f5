/*
 * Runs a recording stream and an optional playback stream whose callbacks share one heap-held
 * State with the caller's thread. The constructor fills in that State and opens the streams,
 * start() sets them going, read() drains the ring while checking that they stay active, and stop()
 * or the destructor ends them. Recorded samples go from record() through the ring to read(), while
 * play() takes its samples from a buffer that is in place before its stream opens. Failures to
 * open, start or stay active become DeviceError on the caller's thread; the callbacks only count
 * theirs.
 */
#include "live_stream.hpp"

#include <algorithm>
#include <string>
#include <thread>

#include <portaudio.h>
#if __has_include(<pa_linux_alsa.h>)
#include <pa_linux_alsa.h>
#define TONEPROBE_ALSA_REALTIME 1
#endif

namespace toneprobe::devices {
namespace {

// The callbacks wake nobody, so start() and read() sleep this long between looks at the shared
// state.
constexpr auto kPollInterval = std::chrono::milliseconds(2);
// Callbacks logged per direction: the first 20 s or more of a run even at
// a host period of 256 frames at 48 kHz, which covers where loopback
// times its stimulus.
constexpr std::size_t kLoggedCallbacks = 4096;
// How far from a frame the callbacks that time it may lie: half a second
// either way, so a slow clock drifts the estimate by microseconds only.
constexpr double kTimingWindowSeconds = 0.5;

PaStreamParameters parameters(const DeviceInfo& device, unsigned channels, bool input, double latency) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    PaStreamParameters p{};
    p.device = device.index;
    p.channelCount = static_cast<int>(channels);
    // Interleaved 16-bit samples: both callbacks cast their buffers to std::int16_t and count
    // frames times channels, so a change here must be made there too.
    p.sampleFormat = paInt16;
    p.suggestedLatency = std::max(latency, input ? info->defaultLowInputLatency : info->defaultLowOutputLatency);
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

std::string channel_text(unsigned channels) {
    return std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

#ifdef TONEPROBE_ALSA_REALTIME
// ALSA's callback thread at real-time priority where the process may have
// it (root, or an rtprio limit): a loaded machine then cannot starve the
// stream into dropping samples.  Elsewhere it runs as before.
void ask_realtime(PaStream* stream, const DeviceInfo& device) {
    const PaHostApiInfo* api = Pa_GetHostApiInfo(Pa_GetDeviceInfo(device.index)->hostApi);
    // The ALSA call is valid only for a stream of that host API, and one PortAudio build may serve
    // several. It takes effect when the callback thread is started, so it has to come between
    // opening and starting.
    if (api != nullptr && api->type == paALSA) {
        PaAlsa_EnableRealtimeScheduling(stream, 1);
    }
}
#else
void ask_realtime(PaStream*, const DeviceInfo&) {}
#endif

}  // namespace

int LiveStream::record(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       unsigned long flags, void* user) {
    State& state = *static_cast<State*>(user);
    const std::uint64_t recorded = state.recordedFrames.load(std::memory_order_relaxed);
    state.recordClock.note(recorded, frames, steady_seconds());
    if ((flags & paInputOverflow) != 0) {
        state.inputOverflows.fetch_add(1, std::memory_order_relaxed);
    }
    if (input != nullptr) {
        state.ring.push({static_cast<const std::int16_t*>(input), frames * state.inputChannels});
    }
    // Advances by the whole callback, whatever the ring kept, so that the count stays in step with
    // the frame numbers in recordClock. Relaxed loading above is enough because this callback is
    // the sole writer.
    state.recordedFrames.store(recorded + frames, std::memory_order_release);
    return paContinue;
}

int LiveStream::play(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     unsigned long flags, void* user) {
    State& state = *static_cast<State*>(user);
    auto* out = static_cast<std::int16_t*>(output);
    const std::size_t wanted = frames * state.outputChannels;
    const double now = steady_seconds();
    const bool ranDry = (flags & paOutputUnderflow) != 0;
    if (!state.playing) {
        // The wait starts at the first callback and starts over at each underflow. With a first
        // call at 10.00 s and an underflow at 10.15 s, the buffer begins at the first callback
        // from 10.35 s on. Underflows during the wait are not added to outputUnderflows, as the
        // return below comes first.
        if (ranDry || !state.waitingSince) {
            state.waitingSince = now;
        }
        if (now - *state.waitingSince < kSteadyOutputSeconds) {
            std::fill(out, out + wanted, std::int16_t{0});
            return paContinue;
        }
        state.playing = true;
        // The position is stored before the flag is released, so a reader that acquires
        // playbackBegan as true also sees the position, although that itself is stored and loaded
        // relaxed.
        state.recordedAtPlayback.store(state.recordedFrames.load(std::memory_order_acquire),
                                       std::memory_order_relaxed);
        state.playbackBegan.store(true, std::memory_order_release);
    }
    // Reached only once the buffer plays, so frame 0 of playClock is the buffer's first frame and
    // the silence before it is neither logged nor counted.
    state.playClock.note(state.playPosition / state.outputChannels, frames, now);
    if (ranDry) {
        state.outputUnderflows.fetch_add(1, std::memory_order_relaxed);
    }
    // For a mono buffer of 1000 samples and 256 wanted, position 768 leaves 232 to copy and 24
    // zeros to add. The position then becomes 1024, past the end, so the next call has nothing
    // left and plays pure silence. The minimum keeps the unsigned subtraction from wrapping, and
    // playedFrames stops at 1000 in the same way.
    const std::size_t left = state.playback.size() - std::min(state.playPosition, state.playback.size());
    const std::size_t copied = std::min(wanted, left);
    std::copy_n(state.playback.data() + (state.playback.size() - left), copied, out);
    std::fill(out + copied, out + wanted, std::int16_t{0});
    state.playPosition += wanted;
    state.playedFrames.store(std::min(state.playPosition, state.playback.size()) / state.outputChannels,
                             std::memory_order_release);
    return paContinue;
}

LiveStream::LiveStream(StreamSettings settings)
    : rate_(settings.sample_rate),
      state_(std::make_unique<State>(settings.ring_frames, settings.input_channels, kLoggedCallbacks)) {
    state_->inputChannels = settings.input_channels;
    state_->outputChannels = settings.output_channels;
    // Has to be computed before the move below empties the vector. The lower bound of 1 avoids a
    // division by zero when no output channels are set.
    playbackFrames_ = settings.playback.size() / std::max(1u, settings.output_channels);
    state_->playback = std::move(settings.playback);
    description_ = "input '" + settings.input.name + "'";
    if (settings.output) {
        description_ += ", output '" + settings.output->name + "'";
    }
    const PaStreamParameters in =
        parameters(settings.input, settings.input_channels, true, settings.suggested_latency_seconds);
    PaStream* input = nullptr;
    // The callback receives the State's address, which stays put because the State is on the heap;
    // its plain fields must be set before the streams run. The host picks the frames per callback,
    // so the callbacks cope with any count.
    PaError error = Pa_OpenStream(&input, &in, nullptr, settings.sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                                  &LiveStream::record, state_.get());
    if (error != paNoError) {
        throw DeviceError("cannot open the recording (input '" + settings.input.name + "', " +
                          std::to_string(settings.sample_rate) + " Hz, " + channel_text(settings.input_channels) +
                          "): " + portaudio_error_text(error));
    }
    input_ = input;
    ask_realtime(input, settings.input);
    if (settings.output) {
        const PaStreamParameters out =
            parameters(*settings.output, settings.output_channels, false, settings.suggested_latency_seconds);
        PaStream* output = nullptr;
        error = Pa_OpenStream(&output, nullptr, &out, settings.sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                              &LiveStream::play, state_.get());
        if (error != paNoError) {
            // A constructor that throws never gets its destructor run, so the recording opened
            // above must be closed here.
            Pa_CloseStream(input);
            input_ = nullptr;
            throw DeviceError("cannot open the playback (output '" + settings.output->name + "', " +
                              std::to_string(settings.sample_rate) + " Hz, " + channel_text(settings.output_channels) +
                              "): " + portaudio_error_text(error));
        }
        output_ = output;
        ask_realtime(output, *settings.output);
    }
}

LiveStream::~LiveStream() {
    // Both streams are stopped and closed before the members are destroyed, since the callbacks
    // use state_ until then.
    stop();
    for (void* stream : {output_, input_}) {
        if (stream != nullptr) {
            Pa_CloseStream(stream);
        }
    }
}

void LiveStream::stop() {
    // Aborting drops buffers still queued instead of playing them out. Streams already stopped are
    // skipped, so calling this again, as the destructor does, is harmless.
    for (void* stream : {output_, input_}) {
        if (stream != nullptr && Pa_IsStreamStopped(stream) == 0) {
            Pa_AbortStream(stream);
        }
    }
}

void LiveStream::start(std::chrono::milliseconds firstSamples) {
    PaError error = Pa_StartStream(input_);
    if (error != paNoError) {
        throw DeviceError("cannot start the recording (" + description_ + "): " + portaudio_error_text(error));
    }
    const auto deadline = std::chrono::steady_clock::now() + firstSamples;
    // The first release of recordedFrames ends the wait. A stream that dies meanwhile is reported
    // at once by check_active() instead of at the deadline.
    while (state_->recordedFrames.load(std::memory_order_acquire) == 0) {
        check_active(input_);
        if (std::chrono::steady_clock::now() >= deadline) {
            throw DeviceError("no samples came from the recording (" + description_ + ") for " +
                              std::to_string(firstSamples.count()) + " ms; the device or its audio server stopped");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (output_ == nullptr) {
        return;
    }
    error = Pa_StartStream(output_);
    if (error != paNoError) {
        throw DeviceError("cannot start the playback (" + description_ + "): " + portaudio_error_text(error));
    }
}

void LiveStream::check_active(void* stream) const {
    // PortAudio answers 1 for active, 0 for inactive and a negative error code on failure; only
    // the last has a text to add. A stream ended by stop() or not yet started also counts as
    // inactive and throws.
    const PaError active = Pa_IsStreamActive(stream);
    if (active != 1) {
        throw DeviceError("the stream (" + description_ + ") stopped on its own" +
                          (active < 0 ? ": " + portaudio_error_text(active) : std::string()) +
                          "; the device or its audio server went away");
    }
}

std::size_t LiveStream::read(std::span<std::int16_t> out, std::chrono::milliseconds stall) {
    const auto deadline = std::chrono::steady_clock::now() + stall;
    for (;;) {
        // The ring is emptied before the streams are checked, so samples recorded before a stream
        // ended are still handed over. The deadline is set once per call, so each call gets the
        // full `stall` again.
        const std::size_t frames = state_->ring.pop(out);
        if (frames > 0) {
            return frames;
        }
        check_active(input_);
        if (output_ != nullptr) {
            check_active(output_);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw DeviceError("no samples came from the stream (" + description_ + ") for " +
                              std::to_string(stall.count()) + " ms; the device or its audio server stopped");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::uint64_t LiveStream::played_frames() const { return state_->playedFrames.load(std::memory_order_acquire); }

std::optional<std::uint64_t> LiveStream::playback_began_at() const {
    if (!state_->playbackBegan.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    return state_->recordedAtPlayback.load(std::memory_order_relaxed);
}

std::optional<double> LiveStream::recorded_at(double frame) const {
    // The window is in frames: at 48000 Hz it is 24000 either side of `frame`.
    return state_->recordClock.time_of_frame(frame, rate_, kTimingWindowSeconds * rate_);
}

std::optional<double> LiveStream::played_at(double frame) const {
    return state_->playClock.time_of_frame(frame, rate_, kTimingWindowSeconds * rate_);
}

double LiveStream::input_latency_seconds() const {
    const PaStreamInfo* info = Pa_GetStreamInfo(input_);
    return info != nullptr ? info->inputLatency : 0.0;
}

double LiveStream::output_latency_seconds() const {
    const PaStreamInfo* info = output_ != nullptr ? Pa_GetStreamInfo(output_) : nullptr;
    // Gives 0.0 both when there is no playback stream and when PortAudio has no information on it.
    return info != nullptr ? info->outputLatency : 0.0;
}

StreamFaults LiveStream::faults() const {
    return {state_->inputOverflows.load(std::memory_order_relaxed),
            state_->outputUnderflows.load(std::memory_order_relaxed), state_->ring.lost_frames()};
}

}  // namespace toneprobe::devices
