// What the live commands share: their settings resolved like analyze's,
// the recording described as an input of the reports, the devices chosen,
// the recording kept on disk, and one-line messages for the device
// layer's errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis_settings.hpp"
#include "live_stream.hpp"
#include "live_stream_options.hpp"
#include "report.hpp"

namespace toneprobe::cli {

// No samples for this long once they flow: the stream is gone.
constexpr auto kLiveStall = std::chrono::milliseconds(2000);
// How long an audio server may take to deliver its first samples: an idle
// PulseAudio sink finishes the long sleep it was in before it serves a
// new stream.
constexpr auto kLiveStartup = std::chrono::milliseconds(5000);

struct LiveSetup {
    AnalysisSettings settings;
    InputDescription input;  // the recording, as the reports name it
    std::string planText;    // the plan's bytes as read; empty without a plan
};

// `command`: "loopback" or "monitor", which also names the recording.
LiveSetup live_setup(const LiveStreamOptions& options, const std::string& command);

// The ring's size: as asked, or two seconds.
std::size_t ring_frames(const LiveStreamOptions& options);

// Writes the recording as a new file DIR/<command>-<UTC time to the
// millisecond>.wav (-2.wav and so on after it when that is taken; DIR made
// when missing) and returns its path.  Throws ToolError.
std::string save_recording(const std::string& dir, const std::string& command, std::uint32_t rate,
                           unsigned channels, std::span<const std::int16_t> samples);

// The stream's faults as a one-line explanation: the tool lost samples,
// not the device.
std::string stream_fault_message(const std::string& command, const devices::StreamFaults& faults);

void record_faults(LiveFacts& facts, const devices::StreamFaults& faults, std::size_t ringFrames);

// Writes each frame and glitch to the report.
class LiveFrameReporter : public measure::CheckSink {
public:
    LiveFrameReporter(FileReport& report, const InputDescription& input) : report_(report), input_(input) {}
    void on_frame(const measure::FrameReport& frame, std::span<const std::int16_t, measure::kFrameLength>) override {
        report_.frame(input_, frame);
    }
    void on_glitch(const ChannelGlitch& glitch) override { report_.glitch(input_, glitch); }

private:
    FileReport& report_;
    const InputDescription& input_;
};

// The session over the recording as `input` describes it, glitches looked for.
measure::CheckSession live_session(const InputDescription& input);

}  // namespace toneprobe::cli
