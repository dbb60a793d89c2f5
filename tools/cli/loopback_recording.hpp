// What loopback plays and records on the live streams: the whole
// stimulus played while recording, the recording kept from where the
// playback began, and the first maximum-length sequence (when the stimulus
// has one) found and timed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "latency.hpp"
#include "live_stream.hpp"
#include "live_watchdog.hpp"
#include "loopback_stimulus.hpp"

namespace toneprobe::cli {

struct Recorded {
    std::vector<std::int16_t> samples;  // stimulus.frames, interleaved, from where the playback began
    devices::StreamFaults faults;       // from the stimulus's sequenceStart on
    double streamLatencyMs = 0;
    std::optional<measure::Delay> sequence;  // the first sequence, in the recording
    std::optional<double> roundTripMs;       // from its leaving the playback to its reaching the recording
};

// Plays the stimulus and records until all of it has come back, keeping
// the recording from where the playback began, then finds the first
// sequence in channel `probe` and times its round trip.  Throws
// devices::DeviceError.
Recorded play_and_record(const LoopbackOptions& options, const Stimulus& stimulus, unsigned probe,
                         LiveWatchdog& watchdog);

// The sequence in recording frames [from, to) of channel `probe`, its lag
// counted from `from`.
std::optional<measure::Delay> find_sequence(const std::vector<std::int16_t>& recording, const LoopbackOptions& options,
                                            unsigned probe, std::uint64_t from, std::uint64_t to,
                                            const std::vector<std::int16_t>& sequence);

}  // namespace toneprobe::cli
