// Records an input device through one PortAudio stream and, when asked,
// plays a prepared buffer on an output device at the same time through a
// second one.  Two streams rather than one full-duplex stream: each
// callback then moves everything its host has ready, so neither side
// keeps a backlog that depends on how the two happened to start (a
// full-duplex stream moves only as much as both sides have, and through
// an audio server whose two halves start apart that left the round trip
// a host period longer or shorter from one run to the next).  The two
// are related through their callbacks' times (CallbackClock).  The
// playback plays silence until its output has run steadily for a while
// (kSteadyOutputSeconds without running dry), then the buffer: an output
// that PortAudio starts on one host period, as it does through ALSA's
// pulse plugin, may run dry at once while the server resamples it to the
// sink's rate, and each restart consumes a period in a millisecond or
// two, so a buffer played from the first callback was gone before the
// output kept time.  The callbacks only move samples: the recorded ones
// into a SampleRing, the played ones out of the buffer, then silence;
// they allocate nothing, take no lock and count what went wrong on their
// side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "callback_clock.hpp"
#include "portaudio_devices.hpp"
#include "sample_ring.hpp"

struct PaStreamCallbackTimeInfo;

namespace toneprobe::devices {

struct StreamSettings {
    DeviceInfo input;
    std::optional<DeviceInfo> output;  // none: record only
    std::uint32_t sample_rate = 48000;
    unsigned input_channels = 1;
    unsigned output_channels = 1;
    std::size_t ring_frames = 96000;  // the ring between the callback and the reader
    // Asked of the host for each direction (never below the device's low
    // latency): 0.1 s keeps a loaded machine from dropping samples on
    // PulseAudio, where 10 ms does.
    double suggested_latency_seconds = 0.1;
    std::vector<std::int16_t> playback;  // interleaved output_channels; played once from the start
};

// What the tool's own stream lost: never a fault of the device itself.
struct StreamFaults {
    std::uint64_t input_overflows = 0;    // callbacks PortAudio flagged: recorded data was lost before them
    std::uint64_t output_underflows = 0;  // callbacks PortAudio flagged: the output ran dry and had a gap
    std::uint64_t ring_lost_frames = 0;   // recorded frames the ring had no room for: the reader fell behind
    bool any() const { return input_overflows > 0 || output_underflows > 0 || ring_lost_frames > 0; }
};

class LiveStream {
public:
    // Opens the stream (16-bit samples).  Throws DeviceError.
    explicit LiveStream(StreamSettings settings);
    ~LiveStream();  // stops and closes the streams
    LiveStream(const LiveStream&) = delete;
    LiveStream& operator=(const LiveStream&) = delete;

    // Starts the recording, waits up to `firstSamples` for its first
    // samples, then starts the playback, so that nothing is played before
    // the recording runs.  Throws DeviceError.
    void start(std::chrono::milliseconds firstSamples);
    void stop();  // ends both streams at once; what they logged stays readable

    // Moves up to out.size() / input_channels recorded frames into `out`,
    // waiting for the first of them up to `stall`.  Throws DeviceError when
    // nothing came in that time (the device or its server stopped) or the
    // stream ended on its own.
    std::size_t read(std::span<std::int16_t> out, std::chrono::milliseconds stall);

    std::uint64_t played_frames() const;  // of the playback buffer, so far
    std::uint64_t playback_frames() const { return playbackFrames_; }
    // The recorded frames counted (kept or lost) when the playback buffer's
    // first frame left the callback: where the playback began, in the
    // recording's frames.  None until then.
    std::optional<std::uint64_t> playback_began_at() const;
    StreamFaults faults() const;

    // Steady-clock times, in seconds, at which a recorded frame reached
    // the callback and a played one left it (fractions of frames allowed):
    // their difference is the round trip of a sample through the path,
    // the host's buffers included.  None when the callbacks around the
    // frame were not logged.
    std::optional<double> recorded_at(double frame) const;
    std::optional<double> played_at(double frame) const;

    // How long the output must run without running dry before the buffer
    // is played.
    static constexpr double kSteadyOutputSeconds = 0.2;

    // The stream's own latencies as PortAudio reports them, in seconds.
    double input_latency_seconds() const;
    double output_latency_seconds() const;
    std::size_t ring_frames() const { return state_->ring.capacity_frames(); }

private:
    struct State {
        State(std::size_t ringFrames, unsigned channels, std::size_t logged)
            : ring(ringFrames, channels), recordClock(logged, Edge::LastFrame), playClock(logged, Edge::FirstFrame) {}
        SampleRing ring;
        CallbackClock recordClock;
        CallbackClock playClock;
        std::atomic<std::uint64_t> recordedFrames{0};  // written by the record callback only
        std::vector<std::int16_t> playback;
        unsigned inputChannels = 1;
        unsigned outputChannels = 1;
        // The play callback's own: when the output last ran dry (or first
        // ran), while the buffer waits for it to run steadily.
        std::optional<double> waitingSince;
        bool playing = false;  // the buffer has begun
        std::size_t playPosition = 0;  // samples played, the silence after the buffer included; the callback's own
        std::atomic<std::uint64_t> playedFrames{0};
        std::atomic<std::uint64_t> recordedAtPlayback{0};  // set once, before playbackBegan
        std::atomic<bool> playbackBegan{false};
        std::atomic<std::uint64_t> inputOverflows{0};
        std::atomic<std::uint64_t> outputUnderflows{0};
    };

    // PortAudio's PaStreamCallback, for each direction.
    static int record(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      unsigned long flags, void* user);
    static int play(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                    unsigned long flags, void* user);
    void check_active(void* stream) const;  // throws DeviceError when `stream` ended on its own
    std::uint32_t rate_;
    void* input_ = nullptr;   // PaStream
    void* output_ = nullptr;  // PaStream; none when recording only
    std::unique_ptr<State> state_;
    std::uint64_t playbackFrames_ = 0;
    std::string description_;  // the devices, for messages
};

}  // namespace toneprobe::devices
