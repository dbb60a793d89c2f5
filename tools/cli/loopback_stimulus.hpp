// What `loopback` plays: a silence while the stream settles, a
// maximum-length sequence (the latency probe, at the tone's level but no
// quieter than one 16-bit step), a pause, the tone (one per channel,
// played a little past both ends of the part that is judged), a pause,
// the sequence again (did the path keep its timing?), then silence while
// the tail of the round trip comes back.
#pragma once

#include <cstdint>
#include <vector>

#include "loopback_options.hpp"

namespace toneprobe::cli {

struct Stimulus {
    std::vector<std::int16_t> samples;  // interleaved, options.channels
    std::vector<std::int16_t> sequence;  // the MLS, one channel, as played on every channel
    std::uint64_t sequenceStart = 0;     // frames
    std::uint64_t toneStart = 0;         // frames: the judged part's start
    std::uint64_t toneFrames = 0;
    std::uint64_t secondSequenceStart = 0;  // frames
    std::uint64_t frames = 0;  // in all
};

// The tone of each channel: `freqs` are those given, or the expected ones.
Stimulus make_stimulus(const LoopbackOptions& options, const std::vector<double>& freqs);

// What loopback --sweep and --steps play: the same settling silence, then
// the measurement layer's stimulus (its lead-in silence, the sweep or the
// steps, its tail) on every channel with the gap spliced in when asked,
// then silence while the round trip comes back.  No sequence: the
// analysis finds the sweep itself.  sequenceStart and toneStart are where
// the layer's stimulus starts, toneFrames is all from there.  Throws
// ToolError for parameters the layer refuses and a gap outside the sweep
// or the steps.
Stimulus make_response_stimulus(const LoopbackOptions& options);

// The longest round trip the stimulus leaves room for, in seconds.
inline constexpr double kMaxLatencySeconds = 0.5;

}  // namespace toneprobe::cli
