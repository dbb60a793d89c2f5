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

constexpr auto kPollInterval = std::chrono::milliseconds(2);

PaStreamParameters parameters(const DeviceInfo& device, unsigned channels, bool input, double latency) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device.index);
    PaStreamParameters p{};
    p.device = device.index;
    p.channelCount = static_cast<int>(channels);
    p.sampleFormat = paInt16;
    p.suggestedLatency = std::max(latency, input ? info->defaultLowInputLatency : info->defaultLowOutputLatency);
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

}  // namespace

int LiveStream::callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                         unsigned long flags, void* user) {
    State& state = *static_cast<State*>(user);
    if ((flags & paInputOverflow) != 0) {
        state.inputOverflows.fetch_add(1, std::memory_order_relaxed);
    }
    if ((flags & paOutputUnderflow) != 0) {
        state.outputUnderflows.fetch_add(1, std::memory_order_relaxed);
    }
    if (input != nullptr) {
        state.ring.push({static_cast<const std::int16_t*>(input), frames * state.inputChannels});
    }
    if (output != nullptr) {
        auto* out = static_cast<std::int16_t*>(output);
        const std::size_t wanted = frames * state.outputChannels;
        const std::size_t left = state.playback.size() - state.playPosition;
        const std::size_t copied = std::min(wanted, left);
        std::copy_n(state.playback.data() + state.playPosition, copied, out);
        std::fill(out + copied, out + wanted, std::int16_t{0});
        state.playPosition += copied;
        state.playedFrames.store(state.playPosition / state.outputChannels, std::memory_order_release);
    }
    return paContinue;
}

LiveStream::LiveStream(StreamSettings settings)
    : state_(std::make_unique<State>(settings.ring_frames, settings.input_channels)) {
    state_->inputChannels = settings.input_channels;
    state_->outputChannels = settings.output_channels;
    playbackFrames_ = settings.playback.size() / std::max(1u, settings.output_channels);
    state_->playback = std::move(settings.playback);
    description_ = "input '" + settings.input.name + "'";
    if (settings.output) {
        description_ += ", output '" + settings.output->name + "'";
    }
    const PaStreamParameters in =
        parameters(settings.input, settings.input_channels, true, settings.suggested_latency_seconds);
    PaStreamParameters out{};
    if (settings.output) {
        out = parameters(*settings.output, settings.output_channels, false, settings.suggested_latency_seconds);
    }
    PaStream* stream = nullptr;
    const PaError error =
        Pa_OpenStream(&stream, &in, settings.output ? &out : nullptr, settings.sample_rate,
                      paFramesPerBufferUnspecified, paNoFlag,
                      &LiveStream::callback, state_.get());
    if (error != paNoError) {
        throw DeviceError("cannot open the stream (" + description_ + ", " + std::to_string(settings.sample_rate) +
                          " Hz, " + std::to_string(settings.input_channels) + " channel" +
                          (settings.input_channels == 1 ? "" : "s") + "): " + portaudio_error_text(error));
    }
    stream_ = stream;
#ifdef TONEPROBE_ALSA_REALTIME
    // ALSA's callback thread at real-time priority where the process may
    // have it (root, or an rtprio limit): a loaded machine then cannot
    // starve the stream into dropping samples.  Elsewhere it runs as before.
    const PaHostApiInfo* api = Pa_GetHostApiInfo(Pa_GetDeviceInfo(settings.input.index)->hostApi);
    if (api != nullptr && api->type == paALSA) {
        PaAlsa_EnableRealtimeScheduling(stream_, 1);
    }
#endif
}

LiveStream::~LiveStream() {
    if (stream_ != nullptr) {
        Pa_AbortStream(stream_);
        Pa_CloseStream(stream_);
    }
}

void LiveStream::start() {
    const PaError error = Pa_StartStream(stream_);
    if (error != paNoError) {
        throw DeviceError("cannot start the stream (" + description_ + "): " + portaudio_error_text(error));
    }
}

std::size_t LiveStream::read(std::span<std::int16_t> out, std::chrono::milliseconds stall) {
    const auto deadline = std::chrono::steady_clock::now() + stall;
    for (;;) {
        const std::size_t frames = state_->ring.pop(out);
        if (frames > 0) {
            return frames;
        }
        const PaError active = Pa_IsStreamActive(stream_);
        if (active != 1) {
            throw DeviceError("the stream (" + description_ + ") stopped on its own" +
                              (active < 0 ? ": " + portaudio_error_text(active) : std::string()) +
                              "; the device or its audio server went away");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw DeviceError("no samples came from the stream (" + description_ + ") for " +
                              std::to_string(stall.count()) + " ms; the device or its audio server stopped");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::uint64_t LiveStream::played_frames() const { return state_->playedFrames.load(std::memory_order_acquire); }

double LiveStream::input_latency_seconds() const {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    return info != nullptr ? info->inputLatency : 0.0;
}

double LiveStream::output_latency_seconds() const {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    return info != nullptr ? info->outputLatency : 0.0;
}

StreamFaults LiveStream::faults() const {
    return {state_->inputOverflows.load(std::memory_order_relaxed),
            state_->outputUnderflows.load(std::memory_order_relaxed), state_->ring.lost_frames()};
}

}  // namespace toneprobe::devices
